#!/usr/bin/env bash
# The demo: installs what is missing for it (scripts/setup.sh --demo: the compilers and the
# i386 libraries; the test and packaging tools are left to the test command), builds the
# plug-in, the harness and the simulator in build/demo (no tests, no benchmarks), each step on
# one line with the full output in the log file it names. Then it starts the service
# simulator with the demo site (a small building whose scripted events repeat: door opened,
# access granted, forced, input alarm) and loads the plug-in in the host harness in a fresh
# working directory with a configuration pointing at that simulator, printing every log line
# and host document (description, configuration, device and component status) as it
# arrives, until Ctrl-C or for N seconds; finally it stops the simulator and shows the
# configuration file the plug-in saved.
#   scripts/demo.sh [--seconds N] [more harness options, e.g. --json or --action FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD_DIR="$ROOT/build/demo"
HARNESS="$BUILD_DIR/tools/harness/zudodivo-harness"
LIBRARY="$BUILD_DIR/libzudodivo.so"
SIMULATOR="$BUILD_DIR/tools/simulator/zudodivo-sim"
SITE="$ROOT/tools/simulator/sites/demo.site"
CONFIG_TEMPLATE="$ROOT/docs/samples/demo-config.xml"
FOREVER=604740  # "until Ctrl-C": a week (the simulator stops itself after at most a week)
SIM_PID=""

# As any user it only checks: with something missing it says what, and that root installs it.
setup() {
  bash scripts/setup.sh --demo
}

build() {
  bash scripts/build.sh demo -DZUDODIVO_TESTS=OFF -DZUDODIVO_BENCH=OFF
}

# Prints a file with the values of password attributes hidden (and without the zero byte
# the plug-in writes after the document).
show_masked() {
  tr -d '\000' <"$1" | sed -E 's/((password|Password)[[:space:]]*=[[:space:]]*")[^"]*"/\1********"/g'
}

# Starts the simulator in the background; waits for its ready line; sets SIM_PORT.
start_simulator() {
  local workdir="$1" seconds="$2"
  local ready="$workdir/sim.ready"
  rm -f "$ready"
  "$SIMULATOR" --site "$SITE" --ready-file "$ready" --request-log "$workdir/requests.log" \
    --max-seconds "$seconds" >/dev/null 2>"$workdir/sim.err" &
  SIM_PID=$!
  local tries=0
  while [ ! -s "$ready" ]; do
    if ! kill -0 "$SIM_PID" 2>/dev/null || [ "$tries" -ge 100 ]; then
      echo "demo: the simulator did not start:" >&2
      cat "$workdir/sim.err" >&2 || true
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
  SIM_PORT="$(sed -E 's/.*"http":([0-9]+).*/\1/' "$ready")"
  echo "== simulator: demo site on http://127.0.0.1:$SIM_PORT (request log $workdir/requests.log)"
}

# Stops the simulator this script started (by its process id), if it still runs.
stop_simulator() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  SIM_PID=""
}

# The sample configuration with the simulator's port.
write_config() {
  local workdir="$1"
  sed -E "s/Port=\"[0-9]+\"/Port=\"$SIM_PORT\"/" "$CONFIG_TEMPLATE" >"$workdir/host-config.xml"
  echo "$workdir/host-config.xml"
}

# The number of seconds asked for with --seconds N, or empty.
seconds_option() {
  local previous=""
  for arg in "$@"; do
    if [ "$previous" = "--seconds" ]; then
      echo "$arg"
      return
    fi
    previous="$arg"
  done
}

run_harness() {
  local workdir="$1" config="$2"
  shift 2
  local wait=(--seconds "$FOREVER")
  for arg in "$@"; do
    if [ "$arg" = "--seconds" ] || [ "$arg" = "--until-text" ] || [ "$arg" = "--stdin" ]; then
      wait=()
    fi
  done
  echo "== harness: plug-in working directory $workdir"
  if [ "${#wait[@]}" -gt 0 ]; then echo "== stop with Ctrl-C"; fi
  "$HARNESS" --library "$LIBRARY" --workdir "$workdir" --config "$config" "${wait[@]}" "$@"
}

show_saved_config() {
  local workdir="$1"
  echo
  if [ -f "$workdir/zudodivo.xml" ]; then
    echo "== saved configuration $workdir/zudodivo.xml"
    show_masked "$workdir/zudodivo.xml"
  else
    echo "== no configuration file was saved in $workdir"
  fi
}

main() {
  setup
  build
  local workdir seconds
  workdir="$(mktemp -d /tmp/zudodivo-demo-XXXXXX)"
  seconds="$(seconds_option "$@")"
  trap stop_simulator EXIT
  # Ctrl-C reaches the harness too: it closes the plug-in, then the script goes on.
  trap ':' INT
  seconds="${seconds%%.*}"
  local limit=$(( ${seconds:-$FOREVER} + 60 ))
  if [ "$limit" -gt 604800 ]; then limit=604800; fi
  start_simulator "$workdir" "$limit"
  local config status=0
  config="$(write_config "$workdir")"
  run_harness "$workdir" "$config" "$@" || status=$?
  stop_simulator
  show_saved_config "$workdir"
  return "$status"
}

main "$@"
