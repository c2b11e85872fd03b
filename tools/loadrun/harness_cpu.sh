#!/bin/sh
# The plug-in's CPU share at steady state, as the host sees it, on the site of the first
# measurements: N simulators of one site each (200 doors with a contact and a REX input, 200
# relays: 1,200 components, 800 of them in the states requests), the harness in its readable
# output with N devices, no events. Once every device has connected and 5 s more have passed,
# the harness process's CPU time over SECONDS is printed as a share of one core, with its
# resident size. MODE "full": every states reply names every listed component (the site's
# states=all); "delta": only what changed since the request's status id.
# With PERF=1 the measuring time runs under `perf record -g` into ./perf.data.
# The measurement itself is host_figures.py's "cpu" (see there for the other sites).
# Usage: tools/loadrun/harness_cpu.sh BUILD_DIR N full|delta [SECONDS (default 15)]
set -eu
build=$1 count=$2 mode=$3 seconds=${4:-15}
case $mode in
  full) states=all ;;
  delta) states=changed ;;
  *) echo "usage: $0 BUILD_DIR N full|delta [SECONDS]" >&2; exit 2 ;;
esac
set -- "$build" cpu --devices "$count" --doors 200 --relays 200 --states "$states" --readable \
  --settle 5 --seconds "$seconds"
if [ -n "${PERF:-}" ]; then set -- "$@" --perf perf.data; fi
exec python3 "$(dirname "$0")/host_figures.py" "$@"
