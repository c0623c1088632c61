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
# A known user beside 200 generated ones, for the message to one user.
users=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$users" "$errors"' EXIT
printf 'Mary Ann Smith\t9001\tVIP\tMaryS\tMAS\n' > "$users"
make_home() {
  ./build/tools/bulletix-sample "$home" --conferences 4 --mail-types 0,0,1,3 --users "$users" --generate 200 "$@"
}
# The BBS's directory fields are short (DOS paths): in a clone whose path does not fit them,
# the home names its directories on drive C:, and C: stands for the home.
if ! made=$(make_home 2>"$errors"); then
  if ! grep -q "too long for the configuration's directory fields" "$errors"; then
    cat "$errors" >&2
    exit 1
  fi
  echo "The path $home is too long for the BBS's directory fields;"
  echo "the home names its directories on drive C: instead (BULLETIX_DRIVE_C is the home)."
  made=$(make_home --dos-drive C)
fi
printf '%s\n' "$made"
# The settings the tool printed (WCHOME, WCNODEID and, for a drive, BULLETIX_DRIVE_C), quoted
# by the tool for the shell.
eval "$(printf '%s\n' "$made" | grep '^  export ')"
cp build/driver/bulletix "$home/bulletix"
printf 'Dear @FIRST@,\r\n\r\n@BBS@ now has @TUSER@ users. As a @SEC@ member you may take\r\n@MAXDL@ files (@MAXDK@ KB).\r\n\r\n@SYSOP@\r\n' > "$home/BULLETIN.TXT"
printf 'Hello @USER@,\r\n\r\nthe board rules are attached.\r\n' > "$home/NOTE.TXT"
printf 'Welcome to the VIP area, @FIRST@.\r\n' > "$home/VIP.TXT"
printf 'Be kind. No warez.\r\n' > "$home/RULES.TXT"

cd "$home"
inspect="$repo/build/tools/bulletix-inspect"
code=0
run() {
  echo
  echo "\$ bulletix $*"
  ./bulletix "$@" || code=$?
}
run /I:BULLETIN.TXT /C:0 /L:* /S:Board news
run /I:NOTE.TXT /C:1 /T:Mary Ann Smith /A:RULES.TXT /S:The rules
run /I:VIP.TXT /C:2 /L:VIP /S:VIP area
echo
echo "bulletix exit codes: $([ "$code" = 0 ] && echo "all 0" || echo "last failure $code")"
[ -f BULLETIX.err ] && echo "Error log: $home/BULLETIX.err"

echo
echo "Conference 0, the bulletin to all users (first messages):"
"$inspect" messages "$home" 0 --text | head -n 12 || true
"$inspect" messages "$home" 0 | tail -n 1 || true
echo
echo "Conference 1, the message with its attachment:"
"$inspect" messages "$home" 1 --text || true
ls -l "$home/attach"
echo
echo "Conference 2, the VIP users:"
"$inspect" messages "$home" 2 || true
echo
echo "The whole home after the runs (users, message bases, USERCONF.DAT, chains), checked:"
"$inspect" check "$home" | tail -n 1 || true
echo
echo "The run log ($home/BULLETIX.log, code page 437), its last message:"
if command -v iconv >/dev/null 2>&1; then
  tail -n 6 BULLETIX.log | iconv -f CP437 -t UTF-8
else
  tail -n 6 BULLETIX.log
fi
exit "$code"
