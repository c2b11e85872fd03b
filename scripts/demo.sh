#!/usr/bin/env bash
# The demo: installs what is missing, builds, then loads the plug-in in the host harness with
# the sample configuration in a fresh working directory, printing every log line and host
# document (description, configuration, device status) as it arrives, and finally the
# configuration file the plug-in saved there.
#   scripts/demo.sh [--seconds N] [more harness options, e.g. --json or --action FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD_DIR="$ROOT/build/i386"
HARNESS="$BUILD_DIR/tools/harness/zudodivo-harness"
LIBRARY="$BUILD_DIR/libzudodivo.so"
CONFIG="$ROOT/docs/samples/demo-config.xml"

setup() {
  if [ "$(id -u)" -eq 0 ]; then
    bash scripts/setup.sh
  else
    echo "demo: not root, skipping package setup (run scripts/setup.sh as root if the build fails)"
  fi
}

build() {
  bash scripts/build.sh i386
}

# Prints a file with the values of password attributes hidden.
show_masked() {
  sed -E 's/((password|Password)[[:space:]]*=[[:space:]]*")[^"]*"/\1********"/g' "$1"
}

run_harness() {
  local workdir="$1"
  shift
  local wait=(--seconds 8)
  for arg in "$@"; do
    if [ "$arg" = "--seconds" ] || [ "$arg" = "--until-text" ] || [ "$arg" = "--stdin" ]; then
      wait=()
    fi
  done
  echo "== harness: plug-in working directory $workdir"
  "$HARNESS" --library "$LIBRARY" --workdir "$workdir" --config "$CONFIG" "${wait[@]}" "$@"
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
  local workdir
  workdir="$(mktemp -d /tmp/zudodivo-demo-XXXXXX)"
  local status=0
  run_harness "$workdir" "$@" || status=$?
  show_saved_config "$workdir"
  return "$status"
}

main "$@"
