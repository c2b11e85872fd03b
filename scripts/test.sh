#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the i386 tree and runs every test,
# then the short reliability runs (scripts/reliability.sh --short): the suite again under
# ASan/UBSan, each fuzz target for about 10 s, ThreadSanitizer on x86_64, a 90 s soak and a
# short Valgrind run. Ends with one line "N passed, M failed" that counts tests: every ctest
# test of the i386 run and of the ASan run, and each fuzz target, the ThreadSanitizer run,
# the soak and the Valgrind run as one test each; exits non-zero on any failure.
#   scripts/test.sh                                  the whole run
#   scripts/test.sh --summary SUITE_LOG RELIABILITY_LOG [SUITE_RC RELIABILITY_RC]
#                                                    only the summary line of saved logs
set -uo pipefail

# "<passed> <failed>" from ctest's "X% tests passed, F tests failed out of T" line in the
# text on stdin; nothing when there is no such line.
ctest_counts() {
  sed -n -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' | tail -n 1 |
    while read -r f t; do echo "$((t - f)) $f"; done
}

# Prints "N passed, M failed" for the i386 ctest log and the reliability log with their exit
# codes; returns non-zero when anything failed.
summarize() {
  local suite_log="$1" reliability_log="$2" suite_rc="${3:-0}" reliability_rc="${4:-0}"
  local passed=0 failed=0 counts p f stage result line
  # the i386 suite: its ctest counts; a run without them (or failing without a failed test)
  # is one failure
  counts=$({ ctest_counts < "$suite_log"; } 2>/dev/null)
  if [ -n "$counts" ]; then
    read -r p f <<< "$counts"
    passed=$((passed + p)); failed=$((failed + f))
    [ "$suite_rc" -eq 0 ] || [ "$f" -gt 0 ] || failed=$((failed + 1))
  else
    failed=$((failed + 1))
  fi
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

if [ "${1:-}" = "--summary" ]; then
  [ "$#" -ge 3 ] || { echo "usage: $0 --summary SUITE_LOG RELIABILITY_LOG [SUITE_RC RELIABILITY_RC]" >&2; exit 2; }
  summarize "$2" "$3" "${4:-0}" "${5:-0}"
  exit
fi

cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
start=$(date +%s)
bash scripts/build.sh i386 || { echo "0 passed, 1 failed"; exit 1; }
echo "build i386: $(( $(date +%s) - start )) s"
start=$(date +%s)
(cd build/i386 && ctest -j "$(nproc)" --output-on-failure --timeout 300) | tee build/suite-i386.log
suite=${PIPESTATUS[0]}
echo "suite i386: $([ "$suite" -eq 0 ] && echo passed || echo FAILED) ($(( $(date +%s) - start )) s)"
bash scripts/reliability.sh --short | tee build/reliability-short.log
reliability=${PIPESTATUS[0]}
summarize build/suite-i386.log build/reliability-short.log "$suite" "$reliability"
