#!/usr/bin/env bash
# Reliability runs: fuzzing, the suite under ASan/UBSan, ThreadSanitizer, the soak,
# Valgrind's memcheck and the network partitions. Long forms by default; scripts/test.sh calls
# the short forms.
#   scripts/reliability.sh [--short] [stage...]
# Stages (default: all, in this order): asan fuzz tsan soak valgrind partition; --short leaves
# partition out (it has no short form: about 11 minutes, root, network namespaces).
# Settings (environment): FUZZ_SECONDS (per target; long 600, short 10), SOAK_SECONDS (long
# 1200, short 90), VALGRIND_SOAK_SECONDS (long 60, short 15), PARTITION_RUNS (runs of each
# partition scenario, default 1), JOBS (default nproc).
# ZUDODIVO_WERROR=ON in the environment (the test command sets it) turns compiler warnings
# into errors in every build.
# Build trees: build/asan, build/fuzz, build/tsan (x86_64: every target, so that it is also
# the check that the whole tree builds for x86_64), and build/i386 for soak/valgrind. Each
# build's output goes to build/logs/<tree>.log, printed in full when the build fails.
# Prints one "stage: passed|FAILED (N s)" line per stage and ends with "N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
SHORT=0
if [ "${1:-}" = "--short" ]; then SHORT=1; shift; fi
STAGES=("$@")
if [ "${#STAGES[@]}" -eq 0 ]; then
  STAGES=(asan fuzz tsan soak valgrind)
  [ "$SHORT" = 1 ] || STAGES+=(partition)
fi
JOBS="${JOBS:-$(nproc)}"
if [ "$SHORT" = 1 ]; then
  FUZZ_SECONDS="${FUZZ_SECONDS:-10}"; SOAK_SECONDS="${SOAK_SECONDS:-90}"; VALGRIND_SOAK_SECONDS="${VALGRIND_SOAK_SECONDS:-15}"
else
  FUZZ_SECONDS="${FUZZ_SECONDS:-600}"; SOAK_SECONDS="${SOAK_SECONDS:-1200}"; VALGRIND_SOAK_SECONDS="${VALGRIND_SOAK_SECONDS:-60}"
fi
FUZZ_TARGETS=(ServiceReplies HostDocuments ConfigFile DeviceReplies ComponentRows ListReplies)
WERROR=()
[ -z "${ZUDODIVO_WERROR:-}" ] || WERROR=("-DZUDODIVO_WERROR=$ZUDODIVO_WERROR")
I386=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/i386.cmake" "${WERROR[@]}")
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

passed=0
failed=0
mkdir -p build/logs
# Configures and builds one tree: build_tree NAME [--target T...] -- CMAKE_ARGS... The output
# goes to build/logs/NAME.log; when the build fails it is printed in full.
build_tree() {
  local name="$1" log="build/logs/$1.log" targets=()
  shift
  while [ "$1" != "--" ]; do targets+=("$1"); shift; done
  shift
  if ! { cmake -S . -B "build/$name" "$@" && cmake --build "build/$name" -j "$JOBS" "${targets[@]}"; } > "$log" 2>&1; then
    echo "build $name: FAILED. The full output of $log:"
    cat "$log"
    echo "build $name: FAILED (output above, also in $log)"
    return 1
  fi
}
stage_asan() {
  # The whole suite with ASan and UBSan on the i386 build (the benchmarks are left out).
  # -O1 -g1: line tables for the reports, and a much faster build than -O2 -g.
  build_tree asan -- "${I386[@]}" -DZUDODIVO_SANITIZE=ON -DZUDODIVO_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" &&
    (cd build/asan && ctest -j "$JOBS" --timeout 300 --output-on-failure > ctest.log 2>&1; rc=$?
      # the failures' output and the counts line, however many failed (full log: build/asan/ctest.log)
      grep -E -A 40 'Sanitizer|runtime error|\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception' ctest.log | head -n 200
      sed -n '/^[0-9]*% tests passed/,$p' ctest.log; exit "$rc")
}
stage_fuzz() {
  # libFuzzer targets (clang 14, ASan+UBSan), each seeded from its corpus for FUZZ_SECONDS.
  # New crashes land in build/fuzz/findings/<target>/; add them to fuzz/corpus/<target>/ once fixed.
  local targets=() t rc=0
  for t in "${FUZZ_TARGETS[@]}"; do targets+=(--target "fuzz_$t"); done
  build_tree fuzz "${targets[@]}" -- "${I386[@]}" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DZUDODIVO_SANITIZE=ON -DZUDODIVO_FUZZ=ON -DZUDODIVO_TESTS=OFF -DZUDODIVO_BENCH=OFF \
      -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link || return 1
  for t in "${FUZZ_TARGETS[@]}"; do
    local work="build/fuzz/findings/$t"
    mkdir -p "$work/corpus"
    if (cd "$work" && ASAN_OPTIONS=detect_leaks=1 "$ROOT/build/fuzz/fuzz/fuzz_$t" -max_total_time="$FUZZ_SECONDS" \
          -timeout=20 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 "$ROOT/$work/corpus" "$ROOT/fuzz/corpus/$t" \
          > fuzz.log 2>&1); then
      echo "fuzz $t: $(grep -E '^Done' "$work/fuzz.log" | tail -n 1)"
    else
      echo "fuzz $t: FAILED, see $work/fuzz.log"; grep -E 'ERROR|SUMMARY|crash-|runtime error' "$work/fuzz.log" | head -n 5
      rc=1
    fi
  done
  return "$rc"
}
stage_tsan() {
  # ThreadSanitizer needs x86_64. The tree builds every target (library, tools, tests,
  # benchmarks, fuzz replay programs): the x86_64 check of the whole tree; the host-thread
  # test runs. -O1 -g1 as for ASan: line tables for the reports and a faster build.
  build_tree tsan -- -G Ninja -DZUDODIVO_TSAN=ON "${WERROR[@]}" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" &&
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/tests/tsan_tests --gtest_repeat="${TSAN_REPEAT:-$([ "$SHORT" = 1 ] && echo 5 || echo 50)}" | tail -n 3
}
build_i386_soak() {
  build_tree i386 --target soak_tests -- "${I386[@]}"
}
stage_soak() {
  build_i386_soak && (cd build/i386 && ZUDODIVO_SOAK_SECONDS="$SOAK_SECONDS" tests/soak_tests | grep -E "soak:|OK|FAILED|Failure|grew" )
}
stage_valgrind() {
  build_i386_soak &&
    (cd build/i386 && ZUDODIVO_SOAK_SECONDS="$VALGRIND_SOAK_SECONDS" ZUDODIVO_SOAK_BOUND_KIB=1000000 \
      valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
        --error-exitcode=1 --trace-children=no --log-file=valgrind.log tests/soak_tests >/dev/null;
      rc=$?; grep -E "definitely lost|ERROR SUMMARY" valgrind.log; exit "$rc")
}
stage_partition() {
  # Every scenario of scripts/partition.sh once (PARTITION_RUNS times) on the i386 build: the
  # harness and the simulators in network namespaces, cut apart by nftables. It is a
  # measurement: the stage fails only when a run cannot be made, and each run's line gives
  # the figures. It installs the network tools first (scripts/setup.sh --partition) when run
  # as root; without root, namespaces or nft it prints "partition: skipped: ..." and passes.
  if [ "$(id -u)" = 0 ]; then bash scripts/setup.sh --partition || return 1; fi
  build_tree i386 -- "${I386[@]}" &&
    bash scripts/partition.sh --runs "${PARTITION_RUNS:-1}" --all
}

for stage in "${STAGES[@]}"; do
  start=$(date +%s)
  if "stage_$stage"; then result=passed; passed=$((passed + 1)); else result=FAILED; failed=$((failed + 1)); fi
  echo "$stage: $result ($(( $(date +%s) - start )) s)"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
