#!/bin/sh
# Builds the Release tree in build/bench and prints the performance tables: the
# micro-benchmarks, the host process's resident size, peak and CPU time (the harness with
# simulators), then the end-to-end load runs against simulators on 127.0.0.1.
# Run it under taskset (e.g. taskset -c 2-14 scripts/bench.sh) to keep it off busy cores.
# Every run is bounded: the load runs measure for SECONDS each (default 8), wait at most
# 180 s for the devices to connect, and every simulator stops by itself.
# Usage: scripts/bench.sh [--quick]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
seconds=${SECONDS_PER_RUN:-8}
runs="--run 1x10 --run 1x200 --run 1x1000 --run 10x10 --run 10x200 --run 10x1000 --run 50x10 --run 50x200 --run 50x1000"
wan_runs="--run 1x100 --run 10x100 --run 50x100"
isolation_runs="--run 50x100"
stalled=5
min_time=0.2
host_devices=50
if [ "${1:-}" = "--quick" ]; then
  runs="--run 1x10 --run 10x200"
  wan_runs="--run 1x100 --run 10x100"
  isolation_runs="--run 10x100"
  stalled=1
  min_time=0.05
  host_devices=10
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZUDODIVO_TESTS=OFF >/dev/null
cmake --build "$build" --target zudodivo zudodivo-sim zudodivo-harness zudodivo-bench-core zudodivo-bench-plugin \
  zudodivo-bench-memory zudodivo-loadrun -j"$(nproc)" >/dev/null

echo "## Machine"
echo
echo "- CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
echo "- Kernel: $(uname -sr); build: i386 (-m32), Release"
echo
echo "## Micro-benchmarks"
echo
echo '```'
"$build/bench/zudodivo-bench-core" --benchmark_min_time=$min_time 2>/dev/null
"$build/bench/zudodivo-bench-plugin" --benchmark_min_time=$min_time 2>/dev/null
echo '```'
echo
echo "## Memory per component"
echo
echo '```'
"$build/bench/zudodivo-bench-memory" 1000 50000
echo '```'
echo
echo "## Resident memory and CPU as the host sees it"
echo
echo "The harness process with $host_devices simulators of 200 doors (1,000 components each); memory"
echo "20 s after the last device connected, per component against 1 device of 15 components:"
echo
hf="$root/tools/loadrun/host_figures.py"
for states in changed all; do
  python3 "$hf" "$build" memory --devices "$host_devices" --states "$states" || true
  python3 "$hf" "$build" memory --devices "$host_devices" --states "$states" --readable || true
done
for states in changed all; do
  python3 "$hf" "$build" cpu --devices "$host_devices" --states "$states" || true
  python3 "$hf" "$build" cpu --devices "$host_devices" --states "$states" --changes 5 || true
done
python3 "$hf" "$build" oversize --devices "$host_devices" || true
echo
echo "## The events beside a device's work"
echo
python3 "$root/tools/loadrun/events_figures.py" "$build" || true
echo
echo "## Load runs (20 events/s, ${seconds} s each)"
echo
echo "RSS and peak 20 s after every device connected; per component against the first row's"
echo "run of 1 device of 15 components:"
echo
# shellcheck disable=SC2086
"$build/tools/loadrun/zudodivo-loadrun" --library "$build/libzudodivo.so" $runs \
  --rate 20 --seconds "$seconds" || true
echo
echo "## Load runs with slow servers (each run twice: full states answers, then the changes only)"
echo
echo "State requests of K devices answer after 1.5 s (events go to the other devices):"
echo
"$build/tools/loadrun/zudodivo-loadrun" --library "$build/libzudodivo.so" \
  --run 10x10 --run 50x10 --slow 5 --slow-ms 1500 --baseline 0 --rate 20 --seconds "$seconds" || true
"$build/tools/loadrun/zudodivo-loadrun" --library "$build/libzudodivo.so" \
  --run 50x10 --slow 25 --slow-ms 1500 --baseline 0 --rate 20 --seconds "$seconds" 2>/dev/null | tail -n 2 || true
echo
echo "Events requests of K devices answer after 250 ms (events go to every device; the"
echo "request-to-document figures are the slow devices'):"
echo
"$build/tools/loadrun/zudodivo-loadrun" --library "$build/libzudodivo.so" \
  --run 10x10 --run 50x10 --slow 5 --slow-ms 250 --slow-events 1 --baseline 0 --rate 20 --seconds "$seconds" || true
"$build/tools/loadrun/zudodivo-loadrun" --library "$build/libzudodivo.so" \
  --run 50x10 --slow 25 --slow-ms 250 --slow-events 1 --baseline 0 --rate 20 --seconds "$seconds" 2>/dev/null | tail -n 2 || true
echo
echo "## Load runs over a slow link and with stalled servers"
echo
echo "Every request answers after 50 ms (20 doors a device); connect ms = until every device's"
echo "components are in the configuration sent to the host:"
echo
lr="$build/tools/loadrun/zudodivo-loadrun"
# shellcheck disable=SC2086
"$lr" --library "$build/libzudodivo.so" $wan_runs --delay 50 --baseline 0 --rate 20 --seconds "$seconds" \
  --connect-seconds 180 || true
echo
echo "Isolation: none, then K devices stalled (login, lists and actions answer after 11 s; left"
echo "out of the connect figure and of the events); left 3 = healthy devices that reported a"
echo "state other than 3 after their first 3:"
echo
# shellcheck disable=SC2086
"$lr" --library "$build/libzudodivo.so" $isolation_runs --baseline 0 --rate 20 --seconds "$seconds" \
  --connect-seconds 180 || true
# shellcheck disable=SC2086
"$lr" --library "$build/libzudodivo.so" $isolation_runs --stalled "$stalled" --baseline 0 --rate 20 \
  --seconds "$seconds" --connect-seconds 180 2>/dev/null | tail -n 2 || true
echo
echo "Action probe: from Write to the PUT at a healthy device's server while another device"
echo "rediscovers (its list requests answer after 3 s), 50 ms per request:"
echo
"$lr" --library "$build/libzudodivo.so" --run 10x100 --delay 50 --probe 1 --baseline 0 --rate 20 --seconds 4 \
  --connect-seconds 180 || true
