#!/usr/bin/env bash
# The whole test suite: installs what is missing (scripts/setup.sh), checks that no file
# includes a higher layer (scripts/check_layers.py), builds the i386 tree and runs every test,
# builds the i386 tree in Debug and runs the suite there too, then the short reliability runs
# (scripts/reliability.sh --short): the suite again under ASan/UBSan, each fuzz target for
# about 10 s, ThreadSanitizer on x86_64 (its tree builds every target: the x86_64 check of the
# whole tree), a 90 s soak and a short Valgrind run. Every build treats compiler warnings as
# errors (ZUDODIVO_WERROR=ON) and prints one line per step, its full output in build/logs/.
# Ends with one line "N passed, M failed" that counts tests: every ctest test of the i386
# run, of the Debug run and of the ASan run, and each fuzz target, the ThreadSanitizer run,
# the soak and the Valgrind run as one test each; exits non-zero on any failure.
#   scripts/test.sh                                  the whole run
#   scripts/test.sh --summary SUITE_LOG RELIABILITY_LOG [SUITE_RC RELIABILITY_RC [DEBUG_LOG DEBUG_RC]]
#                                                    only the summary line of saved logs
#   scripts/test.sh --stress N [--cpus LIST]         the i386 suite N times under load
# The stress form builds the i386 tree once, then runs its ctest suite N times while a busy
# loop keeps every core (of LIST, e.g. 0,1 or 0-3, or all) fully loaded; with --cpus the
# suite and the loops are pinned to those cores (taskset). The loops end with the run (also
# on Ctrl-C or failure; each also ends by itself once this script is gone). It prints one
# line per run, the failed tests with how often each failed, and a final line
# "stress: N runs, R failed runs, F test failures (cores LIST)"; it exits non-zero on any
# failure. JOBS sets ctest's parallel jobs (default: the number of cores used). Logs of
# the runs: build/stress/run-K.log.
set -uo pipefail

# "<passed> <failed>" from ctest's "X% tests passed, F tests failed out of T" line in the
# text on stdin; nothing when there is no such line.
ctest_counts() {
  sed -n -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' | tail -n 1 |
    while read -r f t; do echo "$((t - f)) $f"; done
}

# Adds one ctest run to passed and failed: its counts line; a run without one (or failing
# without a failed test) is one failure.
count_suite() {
  local log="$1" rc="$2" counts p f
  counts=$({ ctest_counts < "$log"; } 2>/dev/null)
  if [ -n "$counts" ]; then
    read -r p f <<< "$counts"
    passed=$((passed + p)); failed=$((failed + f))
    [ "$rc" -eq 0 ] || [ "$f" -gt 0 ] || failed=$((failed + 1))
  else
    failed=$((failed + 1))
  fi
}

# Prints "N passed, M failed" for the i386 ctest log, the reliability log and the Debug ctest
# log (when given) with their exit codes; returns non-zero when anything failed.
summarize() {
  local suite_log="$1" reliability_log="$2" suite_rc="${3:-0}" reliability_rc="${4:-0}"
  local debug_log="${5:-}" debug_rc="${6:-0}"
  local passed=0 failed=0 counts p f stage result line
  count_suite "$suite_log" "$suite_rc"
  [ -z "$debug_log" ] || count_suite "$debug_log" "$debug_rc"
  # the reliability stages, from their "stage: passed|FAILED (N s)" lines
  while IFS= read -r line; do
    stage="${line%%:*}"
    result=$(echo "$line" | sed -n -E 's/^[a-z]+: (passed|FAILED) \([0-9]+ s\)$/\1/p')
    case "$stage" in
      asan)
        # only the ASan stage runs ctest inside the reliability runs
        counts=$(ctest_counts < "$reliability_log")
        if [ -n "$counts" ]; then
          read -r p f <<< "$counts"
          passed=$((passed + p)); failed=$((failed + f))
          [ "$result" = passed ] || [ "$f" -gt 0 ] || failed=$((failed + 1))
        elif [ "$result" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
        ;;
      fuzz)
        # one line per fuzz target; none when the fuzz build failed
        p=$(grep -E '^fuzz [A-Za-z0-9_]+: ' "$reliability_log" | grep -vc ': FAILED')
        f=$(grep -cE '^fuzz [A-Za-z0-9_]+: FAILED' "$reliability_log")
        passed=$((passed + p)); failed=$((failed + f))
        if [ "$result" != passed ] && [ "$f" -eq 0 ]; then failed=$((failed + 1)); fi
        if [ "$result" = passed ] && [ "$p" -eq 0 ]; then passed=$((passed + 1)); fi
        ;;
      *)
        if [ "$result" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
        ;;
    esac
  done < <(grep -E '^(asan|fuzz|tsan|soak|valgrind): (passed|FAILED) \([0-9]+ s\)$' "$reliability_log" 2>/dev/null)
  [ "$reliability_rc" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# The cores of a list such as "0,1" or "0-3,8", one per line.
expand_cpus() {
  local part a b
  local IFS=,
  for part in $1; do
    case "$part" in
      *-*) a=${part%-*}; b=${part#*-}; seq "$a" "$b" ;;
      *) echo "$part" ;;
    esac
  done
}

stress() {
  local runs="$1" cpus="$2" list=() pin=() busy=() cpu i rc start failed_runs=0 failures=0
  if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 --stress N [--cpus LIST]  (N a positive number)" >&2; return 2
  fi
  if [ -n "$cpus" ]; then
    if ! [[ "$cpus" =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]]; then
      echo "stress: bad core list '$cpus' (e.g. 0,1 or 0-3)" >&2; return 2
    fi
    command -v taskset > /dev/null || { echo "stress: --cpus needs taskset (util-linux)" >&2; return 2; }
    taskset -c "$cpus" true 2> /dev/null || { echo "stress: cannot run on cores $cpus" >&2; return 2; }
    mapfile -t list < <(expand_cpus "$cpus")
    pin=(taskset -c "$cpus")
  else
    mapfile -t list < <(seq 0 $(( $(nproc) - 1 )))
    cpus="all ${#list[@]}"
  fi
  bash scripts/setup.sh || return 1
  python3 scripts/check_layers.py || { echo "stress: the layer check failed: a file includes a higher layer"; return 1; }
  start=$(date +%s)
  bash scripts/build.sh i386 || { echo "stress: the i386 build failed"; return 1; }
  echo "build i386: $(( $(date +%s) - start )) s"
  mkdir -p build/stress
  rm -f build/stress/run-*.log build/stress/failed.txt

  # One busy loop per core. Each watches this script and ends when it is gone, so that no
  # loop outlives a run that was killed outright; the trap ends them at once otherwise.
  local self=$$
  stop_busy() {
    local pid
    for pid in "${busy[@]}"; do kill "$pid" 2> /dev/null; done
    for pid in "${busy[@]}"; do wait "$pid" 2> /dev/null; done
    busy=()
  }
  trap stop_busy EXIT
  trap 'echo "stress: interrupted"; exit 130' INT TERM
  for cpu in "${list[@]}"; do
    if [ "${#pin[@]}" -gt 0 ]; then
      taskset -c "$cpu" bash -c "while kill -0 $self 2> /dev/null; do :; done" &
    else
      bash -c "while kill -0 $self 2> /dev/null; do :; done" &
    fi
    busy+=($!)
  done
  echo "stress: $runs runs of the i386 suite, a busy loop on each of ${#list[@]} cores (${cpus})"

  local jobs="${JOBS:-${#list[@]}}"
  for ((i = 1; i <= runs; i++)); do
    local log="build/stress/run-$i.log"
    start=$(date +%s)
    (cd build/i386 && "${pin[@]}" ctest -j "$jobs" --output-on-failure --timeout 300) > "$log" 2>&1
    rc=$?
    # the names from ctest's "The following tests FAILED:" list, "  12 - Name (Failed)"
    local names
    names=$(sed -n '/^The following tests FAILED:/,$p' "$log" |
      sed -n -E 's/^[[:space:]]*[0-9]+ - (.+) \([^()]*\)$/\1/p')
    if [ "$rc" -ne 0 ] && [ -z "$names" ]; then names="(the run itself: ctest exited with $rc)"; fi
    if [ -n "$names" ]; then
      failed_runs=$((failed_runs + 1))
      failures=$((failures + $(echo "$names" | wc -l)))
      echo "$names" >> build/stress/failed.txt
      echo "stress run $i/$runs: FAILED ($(echo "$names" | wc -l) failed, $(( $(date +%s) - start )) s): $(echo $names)"
    else
      echo "stress run $i/$runs: passed ($(tail -n 50 "$log" | ctest_counts | cut -d' ' -f1) tests, $(( $(date +%s) - start )) s)"
    fi
  done
  stop_busy
  trap - EXIT INT TERM
  if [ -s build/stress/failed.txt ]; then
    echo "failed tests (times failed, name):"
    sort build/stress/failed.txt | uniq -c | sort -rn
  fi
  echo "stress: $runs runs, $failed_runs failed runs, $failures test failures (cores $cpus)"
  [ "$failed_runs" -eq 0 ]
}

# The builds of the test command treat compiler warnings as errors (scripts/build.sh and
# scripts/reliability.sh read this).
export ZUDODIVO_WERROR=ON

if [ "${1:-}" = "--stress" ]; then
  cd "$(dirname "$0")/.."
  [ "$#" -ge 2 ] || { echo "usage: $0 --stress N [--cpus LIST]" >&2; exit 2; }
  runs="$2"; cpus=""
  shift 2
  while [ "$#" -gt 0 ]; do
    case "$1" in
      --cpus) [ "$#" -ge 2 ] || { echo "usage: $0 --stress N [--cpus LIST]" >&2; exit 2; }; cpus="$2"; shift 2 ;;
      *) echo "stress: unknown argument $1" >&2; exit 2 ;;
    esac
  done
  stress "$runs" "$cpus"
  exit
fi

if [ "${1:-}" = "--summary" ]; then
  [ "$#" -ge 3 ] || {
    echo "usage: $0 --summary SUITE_LOG RELIABILITY_LOG [SUITE_RC RELIABILITY_RC [DEBUG_LOG DEBUG_RC]]" >&2
    exit 2
  }
  summarize "$2" "$3" "${4:-0}" "${5:-0}" "${6:-}" "${7:-0}"
  exit
fi

cd "$(dirname "$0")/.."
bash scripts/setup.sh || { echo "setup FAILED"; echo "0 passed, 1 failed"; exit 1; }
python3 scripts/check_layers.py || { echo "layer check FAILED: a file includes a higher layer (see above)"; echo "0 passed, 1 failed"; exit 1; }
start=$(date +%s)
bash scripts/build.sh i386 || { echo "0 passed, 1 failed"; exit 1; }
echo "build i386: $(( $(date +%s) - start )) s"
start=$(date +%s)
(cd build/i386 && ctest -j "$(nproc)" --output-on-failure --timeout 300) | tee build/suite-i386.log
suite=${PIPESTATUS[0]}
echo "suite i386: $([ "$suite" -eq 0 ] && echo passed || echo FAILED) ($(( $(date +%s) - start )) s)"

# The suite again in a Debug build (-O0, assertions on): GCC turns a coroutine's resumption
# into a tail call only when it optimises, so this is where a chain of steps that finish at
# once would still nest a frame per step and grow the stack.
start=$(date +%s)
if bash scripts/build.sh debug -DCMAKE_BUILD_TYPE=Debug; then
  echo "build debug: $(( $(date +%s) - start )) s"
  start=$(date +%s)
  (cd build/debug && ctest -j "$(nproc)" --output-on-failure --timeout 300) | tee build/suite-debug.log
  debug=${PIPESTATUS[0]}
else
  echo "the Debug build failed: no tests ran" > build/suite-debug.log
  debug=1
fi
echo "suite debug: $([ "$debug" -eq 0 ] && echo passed || echo FAILED) ($(( $(date +%s) - start )) s)"

bash scripts/reliability.sh --short | tee build/reliability-short.log
reliability=${PIPESTATUS[0]}
summarize build/suite-i386.log build/reliability-short.log "$suite" "$reliability" build/suite-debug.log "$debug"
