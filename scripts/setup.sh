#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on Debian 12. Idempotent: only
# missing packages are installed, and apt-get update runs only when something is missing.
# Root is needed only then: with everything in place it checks and returns, as any user.
set -euo pipefail

I386_PACKAGES=(
  libcurl4-openssl-dev:i386 libboost-thread-dev:i386 libboost-date-time-dev:i386
  libboost-system-dev:i386 libtinyxml2-dev:i386 libssl-dev:i386 libgtest-dev:i386
  libbenchmark-dev:i386 libc6-dbg:i386
)
# x86_64 libraries for the ThreadSanitizer build (scripts/reliability.sh tsan).
AMD64_PACKAGES=(
  libcurl4-openssl-dev:amd64 libboost-thread-dev:amd64 libboost-date-time-dev:amd64
  libboost-system-dev:amd64 libtinyxml2-dev:amd64 libssl-dev:amd64 libgtest-dev:amd64
)
HOST_PACKAGES=(
  g++ g++-multilib cmake ninja-build pkg-config make clang-14 libclang-rt-14-dev
  openssl ca-certificates valgrind curl binutils file dpkg-dev fakeroot lintian
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  NEED_I386=1
fi

missing=()
for pkg in "${HOST_PACKAGES[@]}" "${I386_PACKAGES[@]}" "${AMD64_PACKAGES[@]}" "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -eq 0 ] && [ -z "${NEED_I386:-}" ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  [ -z "${NEED_I386:-}" ] || echo "setup: the i386 architecture is not enabled" >&2
  [ "${#missing[@]}" -eq 0 ] || echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: run as root to install them (or: sudo bash scripts/setup.sh)" >&2
  exit 1
fi
if [ -n "${NEED_I386:-}" ]; then
  dpkg --add-architecture i386
  NEED_UPDATE=1
fi

if [ "${#missing[@]}" -gt 0 ] || [ -n "${NEED_UPDATE:-}" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi
