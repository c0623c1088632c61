#!/usr/bin/env bash
# Runs every fuzz target (tests/fuzz) under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, in parallel, for the given number of seconds each:
#   scripts/fuzz.sh [seconds]        (default 60; FUZZ_JOBS targets at a time, default 5)
#   FUZZ_TARGETS="table msgbase" scripts/fuzz.sh 600
#   FUZZ_FLAGS="-fork=1 -ignore_crashes=1" scripts/fuzz.sh 600   (go on past findings)
# Builds with clang in build-fuzz. Each target starts from its committed corpus
# (tests/fuzz/corpus/<target>, left untouched, less the inputs of tests/fuzz/known/<target>.txt)
# and grows its own working corpus in build-fuzz/corpus/<target>. Findings go to build-fuzz/findings/<target>-*; copy one into
# the committed corpus once it is mended, so that every test run replays it.
# Prints the inputs run per target; exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
seconds=${1:-60}
targets=${FUZZ_TARGETS:-"cmdline text config table msgbase"}
jobs=${FUZZ_JOBS:-5}
build=$source/build-fuzz

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DBULLETIX_FUZZ=ON -DBULLETIX_SANITIZE=ON -DBULLETIX_BENCH=OFF -DBULLETIX_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

mkdir -p "$build/findings" "$build/logs"
# The targets write a whole home per input: a memory file system doubles their pace.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_target() {
  local t=$1
  mkdir -p "$build/corpus/$t"
  # The committed corpus less the inputs known to fail until another change lands.
  rm -rf "$build/seeds/$t" && mkdir -p "$build/seeds/$t" && cp "$source/tests/fuzz/corpus/$t"/* "$build/seeds/$t"/
  sed 's/#.*//' "$source/tests/fuzz/known/$t.txt" | while read -r name; do
    if [ -n "$name" ]; then rm -f "$build/seeds/$t/$name"; fi
  done
  # -timeout: an input that takes this long is a hang; -rss_limit_mb: one that eats memory.
  "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t-" ${FUZZ_FLAGS:-} \
    "$build/corpus/$t" "$build/seeds/$t" >"$build/logs/$t.log" 2>&1 || true
}
running=0
for t in $targets; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

found=0
for t in $targets; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -1)
  # Fork mode prints no final statistics: take the last progress line's count.
  if [ -z "$runs" ]; then runs=$(grep -o '^#[0-9]*' "$build/logs/$t.log" | tail -1 | tr -d '#'); fi
  findings=$(find "$build/findings" -name "$t-*" 2>/dev/null | wc -l)
  printf '%-8s %10s inputs  %d findings\n' "$t" "${runs:-?}" "$findings"
  if [ "$findings" -gt 0 ]; then found=1; fi
done
exit $found
