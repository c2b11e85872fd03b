// Host entry points (to be written).
