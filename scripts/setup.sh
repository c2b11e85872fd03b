#!/usr/bin/env bash
# Installs what is missing on Debian 12: by default everything that the builds, the tests and
# the packages need (scripts/test.sh); with --demo only what the demo needs: the compilers and
# the i386 libraries of the plug-in, the harness and the simulator (scripts/demo.sh); with
# --partition only the network tools of the partition runs (scripts/partition.sh, the
# partition stage of scripts/reliability.sh): nftables, iproute2, vde_switch and wirefilter,
# and nginx-light unless an nginx is installed already.
# Idempotent: only missing packages are installed, and apt-get update runs only when
# something is missing. Root is needed only then: with everything in place it checks and
# returns, as any user. It prints one line per step; apt's own output goes to the log file it
# names (build/logs/setup.log), which is printed in full when a step fails.
#   scripts/setup.sh [--demo | --partition] [more packages...]
set -euo pipefail
cd "$(dirname "$0")/.."
LOG="$PWD/build/logs/setup.log"

# The plug-in, the harness and the simulator (i386), and the tools that build them.
DEMO_PACKAGES=(
  g++ g++-multilib cmake ninja-build pkg-config
  libcurl4-openssl-dev:i386 libboost-thread-dev:i386 libboost-date-time-dev:i386
  libboost-system-dev:i386 libtinyxml2-dev:i386 libssl-dev:i386
)
# The tests, benchmarks and reliability runs of the i386 tree, the layer check (python3) and
# the packages' checks.
TEST_PACKAGES=(
  make python3 libgtest-dev:i386 libbenchmark-dev:i386 libc6-dbg:i386
  clang-14 libclang-rt-14-dev openssl ca-certificates valgrind curl binutils file
  dpkg-dev fakeroot lintian
)
# x86_64 libraries: every target also builds for x86_64 (the ThreadSanitizer tree of
# scripts/reliability.sh tsan, or a plain host build).
AMD64_PACKAGES=(
  libcurl4-openssl-dev:amd64 libboost-thread-dev:amd64 libboost-date-time-dev:amd64
  libboost-system-dev:amd64 libtinyxml2-dev:amd64 libssl-dev:amd64 libgtest-dev:amd64
  libbenchmark-dev:amd64
)

# The partition runs: namespaces and veths (iproute2), the cut (nftables), loss and delay
# (vde), the reverse proxy (nginx). Not part of the default set.
PARTITION_PACKAGES=(iproute2 nftables vde-switch vde-wirefilter)

wanted=("${DEMO_PACKAGES[@]}")
demo=""
if [ "${1:-}" = "--demo" ]; then
  demo=" --demo"
  shift
elif [ "${1:-}" = "--partition" ]; then
  demo=" --partition"
  shift
  wanted=("${PARTITION_PACKAGES[@]}")
  command -v nginx > /dev/null || wanted+=(nginx-light)
else
  wanted+=("${TEST_PACKAGES[@]}" "${AMD64_PACKAGES[@]}")
fi
wanted+=("$@")

NEED_I386=""
dpkg --print-foreign-architectures | grep -qx i386 || NEED_I386=1
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -eq 0 ] && [ -z "$NEED_I386" ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  [ -z "$NEED_I386" ] || echo "setup: the i386 architecture is not enabled" >&2
  [ "${#missing[@]}" -eq 0 ] || echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: run as root to install them (or: sudo bash scripts/setup.sh$demo)" >&2
  exit 1
fi

mkdir -p "$(dirname "$LOG")"
: > "$LOG"
echo "setup: apt's output goes to $LOG"
STEP_PREFIX="setup"
STEP_LOG="$LOG"
. scripts/step.sh
export DEBIAN_FRONTEND=noninteractive
[ -z "$NEED_I386" ] || step "enabling the i386 architecture" dpkg --add-architecture i386
step "reading the package lists (apt-get update)" apt-get update -q
if [ "${#missing[@]}" -gt 0 ]; then
  step "installing ${#missing[@]} packages: ${missing[*]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
echo "setup: done"
