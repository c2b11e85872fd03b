#!/bin/bash
# The plug-in's CPU share at steady state, as the host sees it: N simulators of one site each
# (200 doors with a contact and a REX input, 200 relays: 1,400 components, 800 of them in the
# states requests), the harness with N devices, no events. Once every device has connected
# and 5 s more have passed, the harness process's CPU time over SECONDS is printed as a share
# of one core, with its resident size. MODE "full": every states reply names every listed
# component (the site's states=all); "delta": only what changed since the request's status id.
# With PERF=1 the measuring time runs under `perf record -g` into ./perf.data.
# Usage: tools/loadrun/harness_cpu.sh BUILD_DIR N full|delta [SECONDS (default 15)]
set -eu
build=$(cd "$1" && pwd) count=$2 mode=$3 seconds=${4:-15}
dir=$(mktemp -d /tmp/zudodivo-harness-cpu-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

{
  if [ "$mode" = full ]; then echo 'server name="Steady" version="7.2.1" states=all'; else echo 'server name="Steady" version="7.2.1"'; fi
  echo 'user name=admin password=secret'
  for i in $(seq 0 199); do
    echo "door id=D$i name=\"Door $i\" contact=C$i rex=X$i"
    echo "input id=C$i name=\"Contact $i\""
    echo "input id=X$i name=\"Exit $i\""
    echo "relay id=R$i name=\"Relay $i\""
  done
} > "$dir/site.site"

devices=""
for i in $(seq 1 "$count"); do
  "$build/tools/simulator/zudodivo-sim" --site "$dir/site.site" --ready-file "$dir/ready$i" \
      --max-seconds $((seconds + 300)) > /dev/null 2>&1 &
  pids+=($!)
done
for i in $(seq 1 "$count"); do
  for _ in $(seq 100); do [ -s "$dir/ready$i" ] && break; sleep 0.1; done
  port=$(sed 's/.*"http":\([0-9]*\).*/\1/' "$dir/ready$i")
  devices="$devices<Device Number=\"$i\" Enabled=\"1\" Name=\"S$i\" ipAddress=\"127.0.0.1\" Port=\"$port\" username=\"admin\" password=\"secret\"/>"
done
echo "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\">$devices</AccessDevices></Orlin>" > "$dir/config.xml"

"$build/tools/harness/zudodivo-harness" --library "$build/libzudodivo.so" --workdir "$dir/work" \
    --config "$dir/config.xml" --seconds $((seconds + 200)) > "$dir/harness.out" 2>&1 &
harness=$!
pids+=($harness)
for _ in $(seq 200); do
  [ "$(grep -c 'getting access control modules' "$dir/harness.out" || true)" -ge "$count" ] && break
  sleep 1
done
sleep 5
ticks() { awk '{print $14 + $15}' "/proc/$harness/stat"; }
t0=$(ticks) w0=$(date +%s.%N)
if [ -n "${PERF:-}" ]; then perf record -F 499 -g -p "$harness" -o perf.data -- sleep "$seconds" > /dev/null 2>&1
else sleep "$seconds"; fi
t1=$(ticks) w1=$(date +%s.%N)
rss=$(awk '/VmRSS/{print $2}' "/proc/$harness/status")
hz=$(getconf CLK_TCK)
awk -v n="$count" -v m="$mode" -v t="$((t1 - t0))" -v hz="$hz" -v w0="$w0" -v w1="$w1" -v rss="$rss" \
  'BEGIN { printf "devices %d x 1400 components, %s states: CPU %.2f %% of one core, resident %d KiB\n", n, m, t / hz / (w1 - w0) * 100, rss }'
