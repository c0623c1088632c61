#!/usr/bin/env bash
# The full-size concurrency check, which the normal test run makes at a small size: eight
# bulletix runs posting MESSAGES messages each (default 1000) into one networked conference,
# plainly and journaled, beside a node stand-in; prints the wall time and the longest waits.
#   scripts/concurrency.sh [MESSAGES] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
messages=${1:-1000}
build=${2:-build}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBULLETIX_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target reliability_tests
BULLETIX_CONCURRENT_MESSAGES=$messages "$build/tests/reliability_tests" --gtest_filter='Concurrency.*'
