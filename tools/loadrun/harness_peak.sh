#!/bin/sh
# The memory of a harness --json session that connects to DEVICES simulators of COMPONENTS
# components each (COMPONENTS/5 doors, each with its contact and REX input; the door is also
# its own lock and reader, as in the load run's sites; names carry the device number). Once
# every device has listed its components ("getting access control modules") and SETTLE seconds
# more have passed, it prints the harness's VmRSS and VmHWM and the size of the saved
# configuration file, then closes the session. With MASSIF=FILE the harness runs under
# valgrind's massif, with the library preloaded so that its symbols stay mapped after the
# harness unloads it; `ms_print FILE` shows the heap peak and who allocated it, and
# tools/loadrun/massif_split.py FILE how much of it the harness's own copies of the messages
# are. With KEEP=DIR the harness's output (one JSON line per message) and the saved file are
# copied into DIR (out.json, zudodivo.xml).
# Everything stops by itself (simulators after WAIT + 120 s).
# Usage: [MASSIF=FILE] [KEEP=DIR] tools/loadrun/harness_peak.sh HARNESS LIBRARY SIMULATOR DEVICES COMPONENTS [SETTLE (5)] [WAIT (600)]
set -eu
harness=$1 library=$2 simulator=$3 devices=$4 components=$5 settle=${6:-5} wait=${7:-600}
doors=$((components / 5))
dir=$(mktemp -d /tmp/zudodivo-harness-peak-XXXXXX)
pids=
cleanup() {
  for p in $pids; do kill "$p" 2> /dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

config="<Orlin Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"5\"/></Server></Servers><AccessDevices ID=\"4849664\">"
for n in $(seq 1 "$devices"); do
  site="$dir/site-$n"
  {
    echo "server name=\"Site $n\" version=\"7.2.1\""
    echo 'user name=admin password=secret'
    k=0
    while [ $k -lt $doors ]; do
      echo "input id=$((50000 + 2 * k)) name=\"Contact $n-$k\""
      echo "input id=$((50001 + 2 * k)) name=\"Exit $n-$k\""
      echo "door id=$((10000 + k)) name=\"Door $n-$k\" contact=$((50000 + 2 * k)) rex=$((50001 + 2 * k)) unlock=5"
      k=$((k + 1))
    done
  } > "$site"
  "$simulator" --site "$site" --ready-file "$site.ready" --max-seconds $((wait + 120)) > /dev/null &
  pids="$pids $!"
done
for n in $(seq 1 "$devices"); do
  for _ in $(seq 200); do [ -s "$dir/site-$n.ready" ] && break; sleep 0.1; done
  port=$(sed 's/.*"http":\([0-9]*\).*/\1/' "$dir/site-$n.ready")
  config="$config<Device Number=\"$n\" Enabled=\"1\" Name=\"Site $n\" ipAddress=\"127.0.0.1\" Port=\"$port\" username=\"admin\" password=\"secret\"/>"
done
config="$config</AccessDevices></Orlin>"

mkfifo "$dir/in"
if [ -n "${MASSIF:-}" ]; then
  LD_PRELOAD=$library valgrind --tool=massif --massif-out-file="$MASSIF" --detailed-freq=1 --threshold=0.2 --max-snapshots=200 \
    "$harness" --library "$library" --workdir "$dir/work" --stdin --json < "$dir/in" > "$dir/out" 2> "$dir/err" &
else
  "$harness" --library "$library" --workdir "$dir/work" --stdin --json < "$dir/in" > "$dir/out" 2> "$dir/err" &
fi
session=$!
pids="$pids $session"
exec 3> "$dir/in"
printf '@config\n%s\n' "$config" >&3

started=$(date +%s)
while [ "$(grep -c 'getting access control modules' "$dir/out" || true)" -lt "$devices" ]; do
  if [ $(($(date +%s) - started)) -ge "$wait" ]; then
    echo "not every device listed its components within $wait s" >&2
    exit 1
  fi
  sleep 0.5
done
listed=$(($(date +%s) - started))
sleep "$settle"
rss=$(grep VmRSS /proc/$session/status | tr -s ' \t' ' ')
hwm=$(grep VmHWM /proc/$session/status | tr -s ' \t' ' ')
file=$(stat -c %s "$dir/work/zudodivo.xml" 2> /dev/null || echo 0)
exec 3>&-
wait $session || true
if [ -n "${KEEP:-}" ]; then
  mkdir -p "$KEEP"
  cp "$dir/out" "$KEEP/out.json"
  cp "$dir/work/zudodivo.xml" "$KEEP/zudodivo.xml" 2> /dev/null || true
fi
echo "devices=$devices components=$components listed after ${listed} s; $rss; $hwm; zudodivo.xml $file bytes"
