#!/usr/bin/env bash
# Configures and builds the i386 tree in build/<name> (default: i386), with JOBS parallel
# jobs (default: the number of cores).
#   scripts/build.sh [name] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
NAME="${1:-i386}"
shift || true
BUILD_DIR="build/$NAME"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386.cmake" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}"
