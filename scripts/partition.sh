#!/usr/bin/env bash
# A partition between the plug-in and its servers on a real network (tools/loadrun/partition.py):
# the harness in one network namespace, each simulator in another, veth pairs between them,
# an outage made with nftables (every packet dropped both ways) or by stopping the simulator,
# an access event injected every 250 ms, and what was delivered, lost, duplicated and out of
# order, the latency, the logins and what the server holds afterwards. One summary line per
# run; the JSON report and the logs in <build>/partition/<run>/; the lines also go to
# build/partition/summary.txt.
#   scripts/partition.sh [--runs N] [--build DIR] --scenario NAME [more options]
#   scripts/partition.sh [--runs N] [--build DIR] [options]      (see --help)
#   scripts/partition.sh [--runs N] --all                         every scenario of the table
#   scripts/partition.sh --list
# Needs root, network namespaces and nft; nginx for --nginx, vde_switch and wirefilter for
# --loss/--delay (scripts/setup.sh --partition installs them). When it cannot run it prints
# "partition: skipped: REASON" and exits 0. Every namespace, veth, nft table and process of a
# run carries the run's id and is removed on every exit, Ctrl-C and kill included (trap).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD="build/i386"
RUNS=1
ALL=0
ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; shift 2 ;;
    --build) BUILD="$2"; shift 2 ;;
    --all) ALL=1; shift ;;
    --help|-h|--list) exec python3 tools/loadrun/partition.py --build "$BUILD" "$1" ;;
    *) ARGS+=("$1"); shift ;;
  esac
done

skip() { echo "partition: skipped: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "it needs root (network namespaces, nftables)"
command -v ip > /dev/null || skip "no ip command (Debian's iproute2)"
command -v nft > /dev/null || skip "no nft (Debian's nftables: scripts/setup.sh --partition installs it)"
probe="zdpprobe$$"
ip netns add "$probe" 2> /dev/null || skip "no network namespaces here (ip netns add failed)"
if ! ip netns exec "$probe" nft add table inet zdprobe 2> /dev/null; then
  ip netns del "$probe"
  skip "nft cannot make a table in a network namespace here"
fi
ip netns del "$probe"

if [ ! -x "$BUILD/tools/harness/zudodivo-harness" ] || [ ! -x "$BUILD/tools/simulator/zudodivo-sim" ] ||
    [ ! -f "$BUILD/libzudodivo.so" ]; then
  if [ "$BUILD" = build/i386 ]; then
    bash scripts/build.sh i386 || exit 1
  else
    echo "partition: no plug-in, harness or simulator in $BUILD: build it first"; exit 1
  fi
fi
mkdir -p build/partition

RUN=""
PY=""
# Ends the processes of the run's namespaces (their ids, from ip netns pids) and removes the
# namespaces, which takes their veths, bridges, taps and nft tables along. With an argument:
# the namespaces of runs whose script is gone (killed outright, so that no trap ran).
cleanup_names() {
  local names="$1" ns pid
  [ -n "$names" ] || return 0
  for ns in $names; do
    for pid in $(ip netns pids "$ns" 2> /dev/null); do kill "$pid" 2> /dev/null || true; done
  done
  sleep 1
  for ns in $names; do
    for pid in $(ip netns pids "$ns" 2> /dev/null); do kill -9 "$pid" 2> /dev/null || true; done
    ip netns del "$ns" 2> /dev/null || true
  done
}
cleanup() {
  if [ -n "$PY" ]; then
    kill -TERM "$PY" 2> /dev/null && wait "$PY" 2> /dev/null
    PY=""
  fi
  [ -z "$RUN" ] || cleanup_names "$(ip netns list 2> /dev/null | awk '{print $1}' | grep "^$RUN-" || true)"
  RUN=""
}
stale=""
for ns in $(ip netns list 2> /dev/null | awk '{print $1}' | grep -E '^zdp[0-9]+r[0-9a-f]{4}-' || true); do
  pid="${ns#zdp}"; pid="${pid%%r*}"
  [ -d "/proc/$pid" ] || stale="$stale $ns"
done
if [ -n "$stale" ]; then
  echo "partition: removing the namespaces of earlier runs that were killed:$stale"
  cleanup_names "$stale"
fi
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

failed=0
one() {  # one run of the options given; in the background, so that a signal's trap runs at once
  RUN="zdp$$r$(printf %04x $((RANDOM)))"
  python3 tools/loadrun/partition.py --build "$BUILD" --run-id "$RUN" --out "build/partition/$RUN" \
      --summary build/partition/summary.txt "$@" &
  PY=$!
  wait "$PY"
  local rc=$?
  PY=""
  cleanup
  case "$rc" in
    0|77) ;;  # 77: skipped, with its line
    *) failed=$((failed + 1)) ;;
  esac
}
for i in $(seq 1 "$RUNS"); do
  if [ "$ALL" = 1 ]; then
    for s in $(python3 tools/loadrun/partition.py --names); do one --scenario "$s" "${ARGS[@]}"; done
  else
    one "${ARGS[@]}"
  fi
done
[ "$failed" -eq 0 ]
