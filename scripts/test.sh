#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the i386 tree and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh i386
cd build/i386
ctest -j "$(nproc)" --output-on-failure --timeout 300
