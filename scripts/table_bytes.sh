#!/usr/bin/env bash
# Builds a fixed set of users tables with bulletix-sample (plain, journaled, networked and
# both; generated users of several seeds and sizes, and a users file with adds and deletes)
# and compares their bytes with the checksums in tests/table_bytes.sha256, so that a change
# to the engine that alters a single byte of a sound table is caught.
#   scripts/table_bytes.sh BUILD_DIR           compare (exit 1 on any difference)
#   scripts/table_bytes.sh BUILD_DIR --write   record the checksums anew
# A networked table's dialog file is left out: which station slot a run claims is chosen
# at run time, and the slot's bitmap is where the file differs.
set -euo pipefail
cd "$(dirname "$0")/.."
sample=$1/tools/bulletix-sample
mode=${2:-}
sums=tests/table_bytes.sha256
work=$(mktemp -d /tmp/bx-tables.XXXXXX)
trap 'rm -rf "$work"' EXIT

ops=$work/ops.txt
{
  printf 'Ann Lee\t1\tNEW\tOwl\tT1\n'
  printf 'Bob Roe\t2\tNEW\n'
  printf 'Cy Dee\t3\tSYSOP\tCyd\tX\n'
  for i in $(seq 10 400); do printf 'User %d\t%d\tNEW\tAl%d\n' "$i" "$i" "$i"; done
  for i in $(seq 20 3 300); do printf -- '-\t%d\n' "$i"; done
  printf -- '-\t2\n'
  for i in $(seq 500 700); do printf 'Later %d\t%d\tNEW\n' "$i" "$i"; done
} >"$ops"

# Short directory names: the table's path must fit the 64 characters a DOS path may have.
for kind in pl jo ne nj; do
  case $kind in
    pl) opt=() ;;
    jo) opt=(--journal) ;;
    ne) opt=(--network-kind 2) ;;
    nj) opt=(--network-kind 2 --journal) ;;
  esac
  for spec in "5 1" "300 7" "2500 42"; do
    read -r count seed <<<"$spec"
    d=$work/$kind${count}s$seed
    "$sample" "$d" "${opt[@]}" --generate "$count" --seed "$seed" >/dev/null
    "$sample" "$d" "${opt[@]}" --append --generate 50 --seed 9 >/dev/null
  done
  d=$work/${kind}u
  "$sample" "$d" "${opt[@]}" --users "$ops" >/dev/null
  "$sample" "$d" "${opt[@]}" --append --generate 100 --seed 3 >/dev/null
done

(cd "$work" && find . -path '*/users/*' -type f ! -path './n?*/users/ALLUSERS.DIA' | sort |
   xargs sha256sum) >"$work/sums"
if [[ $mode == --write ]]; then
  cp "$work/sums" "$sums"
  echo "table bytes: $(wc -l <"$sums") files recorded in $sums"
elif diff -u "$sums" "$work/sums"; then
  echo "table bytes: $(wc -l <"$sums") files as recorded"
else
  echo "table bytes: the tables differ from $sums (above)" >&2
  exit 1
fi
