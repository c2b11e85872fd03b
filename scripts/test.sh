#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the i386 tree and runs every test,
# then the short reliability runs (scripts/reliability.sh --short): the suite again under
# ASan/UBSan, each fuzz target for about 10 s, ThreadSanitizer on x86_64, a 90 s soak and a
# short Valgrind run. Ends with one line "N passed, M failed" and a non-zero exit on failure.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
start=$(date +%s)
bash scripts/build.sh i386 || { echo "0 passed, 1 failed"; exit 1; }
echo "build i386: $(( $(date +%s) - start )) s"
start=$(date +%s)
(cd build/i386 && ctest -j "$(nproc)" --output-on-failure --timeout 300)
suite=$?
echo "suite i386: $([ "$suite" -eq 0 ] && echo passed || echo FAILED) ($(( $(date +%s) - start )) s)"
bash scripts/reliability.sh --short | tee build/reliability-short.log
reliability=${PIPESTATUS[0]}
summary=$(tail -n 1 build/reliability-short.log)
passed=$(echo "$summary" | sed -n 's/^\([0-9]*\) passed.*/\1/p')
failed=$(echo "$summary" | sed -n 's/.* \([0-9]*\) failed$/\1/p')
passed=${passed:-0}
failed=${failed:-1}
if [ "$suite" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
[ "$reliability" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
