#!/bin/sh
# The resident size of a long harness --stdin session: one simulator whose site scripts 20
# door events every 50 ms (10 doors, forced and closed in turn), the harness fed one
# configuration on standard input and kept reading it for SECONDS; prints the harness's
# VmRSS and how many lines it has printed every 10 s. Everything stops by itself.
# Usage: tools/loadrun/harness_rss.sh HARNESS LIBRARY SIMULATOR [SECONDS (default 300)]
set -eu
harness=$1 library=$2 simulator=$3 seconds=${4:-300}
dir=$(mktemp -d /tmp/zudodivo-harness-rss-XXXXXX)
trap 'rm -rf "$dir"' EXIT

{
  echo 'server name="Busy site" version="7.2.1"'
  echo 'user name=admin password=secret'
  for k in 0 1 2 3 4 5 6 7 8 9; do
    echo "input id=$((5000 + 2 * k)) name=\"Contact $k\""
    echo "input id=$((5001 + 2 * k)) name=\"Exit $k\""
    echo "door id=$((1000 + k)) name=\"Door $k\" contact=$((5000 + 2 * k)) rex=$((5001 + 2 * k))"
    echo "event every=0.05 UNIQUEID=$((1000 + k)) OPENSTATE=FORCED"
    echo "event every=0.05 UNIQUEID=$((1000 + k)) OPENSTATE=CLOSE"
  done
} > "$dir/busy.site"

"$simulator" --site "$dir/busy.site" --ready-file "$dir/ready" --max-seconds $((seconds + 60)) > /dev/null &
sim=$!
for _ in $(seq 100); do [ -s "$dir/ready" ] && break; sleep 0.1; done
port=$(sed 's/.*"http":\([0-9]*\).*/\1/' "$dir/ready")
config="<Orlin Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"5\"/></Server></Servers><AccessDevices ID=\"4849664\"><Device Number=\"1\" Enabled=\"1\" Name=\"Busy\" ipAddress=\"127.0.0.1\" Port=\"$port\" username=\"admin\" password=\"secret\"/></AccessDevices></Orlin>"

{ printf '@config\n%s\n' "$config"; sleep "$seconds"; } |
  "$harness" --library "$library" --workdir "$dir/work" --stdin > "$dir/out" 2>&1 &
session=$!
for t in $(seq 10 10 $((seconds - 10))); do
  sleep 10
  echo "$t s: $(grep VmRSS /proc/$session/status | tr -s ' \t' ' '), lines $(wc -l < "$dir/out")"
done
wait $session || true
kill $sim 2> /dev/null || true
wait $sim 2> /dev/null || true
