#!/usr/bin/env bash
# The project's own check, run by CI: installs (or names) the missing Debian packages, then
# builds three times with warnings as errors and runs every test in each build:
#   build        g++, RelWithDebInfo, with the benchmarks
#   build-asan   g++ with AddressSanitizer + UndefinedBehaviorSanitizer
#   build-clang  clang++ (benchmarks left out: the g++ build already proves they compile)
# Before the builds, the include direction is checked (scripts/check_includes.sh); after the
# g++ build, the bytes of a fixed set of sample tables are compared with the recorded ones
# (scripts/table_bytes.sh).
# Exits non-zero when any check, build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh tests
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBULLETIX_WERROR=ON -DBULLETIX_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --no-tests=error --timeout 900
}

echo "== include direction =="
scripts/check_includes.sh
echo "== g++ build =="
run_suite build -DCMAKE_CXX_COMPILER=g++ -DBULLETIX_SANITIZE=OFF -DBULLETIX_BENCH=ON
echo "== table bytes =="
scripts/table_bytes.sh build
echo "== g++ sanitizer build (ASan + UBSan) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_CXX_COMPILER=g++ -DBULLETIX_SANITIZE=ON -DBULLETIX_BENCH=OFF
echo "== clang build =="
run_suite build-clang -DCMAKE_CXX_COMPILER=clang++ -DBULLETIX_SANITIZE=OFF -DBULLETIX_BENCH=OFF
