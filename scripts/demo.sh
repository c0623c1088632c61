#!/usr/bin/env bash
# Builds bulletix, generates a sample BBS home under ./demo (made afresh each time), puts the
# program into the home as a sysop would, and runs a posting job on it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
# The programs need only a compiler and CMake: the tests' and benchmarks' libraries are left out.
scripts/deps.sh programs
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBULLETIX_TESTS=OFF -DBULLETIX_BENCH=OFF >/dev/null
cmake --build build -j"$jobs" --target bulletix bulletix-sample bulletix-inspect

home=$PWD/demo
rm -rf "$home"
./build/tools/bulletix-sample "$home" --conferences 4 --mail-types 0,0,1,3 --generate 200
cp build/driver/bulletix "$home/bulletix"
printf 'Hello @FIRST@,\r\n\r\nThe new file area is open.\r\n' > "$home/NEWS.TXT"

cd "$home"
export WCHOME="$home" WCNODEID=1
set +e
./bulletix /I:NEWS.TXT /C:1 /S:Welcome to the board
code=$?
set -e
echo "bulletix exit code: $code"
[ -f BULLETIX.log ] && echo "Run log: $home/BULLETIX.log"
[ -f BULLETIX.err ] && echo "Error log: $home/BULLETIX.err"

echo
echo "The sample users database, checked and listed:"
"$repo/build/tools/bulletix-inspect" check "$home/users/ALLUSERS" | tail -n 1 || true
"$repo/build/tools/bulletix-inspect" users "$home" | head -n 6 || true
exit "$code"
