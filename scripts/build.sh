#!/usr/bin/env bash
# Configures and builds the i386 tree in build/<name> (default: i386), with JOBS parallel
# jobs (default: the number of cores). ZUDODIVO_WERROR=ON in the environment (the test
# command sets it) turns compiler warnings into errors. It prints one line per step; the
# output of cmake and the compiler goes to build/logs/build-<name>.log, which is printed in
# full when a step fails.
#   scripts/build.sh [name] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
NAME="${1:-i386}"
shift || true
BUILD_DIR="build/$NAME"
LOG="$PWD/build/logs/build-$NAME.log"
JOBS="${JOBS:-$(nproc)}"
WERROR=()
[ -z "${ZUDODIVO_WERROR:-}" ] || WERROR=("-DZUDODIVO_WERROR=$ZUDODIVO_WERROR")
mkdir -p "$(dirname "$LOG")"
: > "$LOG"

STEP_PREFIX="build $NAME"
STEP_LOG="$LOG"
. scripts/step.sh
echo "build $NAME: the output of cmake and the compiler goes to $LOG"
step "configuring $BUILD_DIR" \
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386.cmake" "${WERROR[@]}" "$@"
step "compiling with $JOBS jobs" cmake --build "$BUILD_DIR" -j "$JOBS"
