# The layer check is a script of the source tree; its tests run it on small trees of their own
# and on the source tree itself.
target_compile_definitions(layers_tests PRIVATE
  ZUDODIVO_LAYER_CHECK="${CMAKE_SOURCE_DIR}/scripts/check_layers.py" ZUDODIVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
