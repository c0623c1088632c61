#!/usr/bin/env bash
# Runs the same postings with two builds of bulletix and compares every file they write, byte
# for byte: the homes, the run and error logs, and the screens.
#   scripts/byte_identity.sh OLD_BUILD_DIR NEW_BUILD_DIR
# Both homes of a pair are made by OLD's bulletix-sample (unshared, networked, networked with
# the journal; the sample users and 300 generated ones), and every run happens under a stopped
# clock (tests/identity/fixed_clock.cpp, preloaded), so the dates and times stored are the
# same on both sides. The postings are tests/identity/commands.txt, one command line a line.
# Two things differ between any two runs and are evened out before comparing: an attachment's
# copy gets a random name (the new side's copies take the old side's names), and a dialog
# file's station area holds the station numbers claimed at random (only its length and its
# first three bytes are compared). Exit 0 when every pair is the same, 1 otherwise.
set -u
old=$(cd "$1" && pwd); new=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)/tests/identity
clock=$new/tests/libbx_fixed_clock.so
[ -f "$clock" ] || { echo "no $clock: build the target bx_fixed_clock in $new" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/byte_identity.XXXXXX")
fails=0

post_all() {  # BIN HOME LOGS
  local bin=$1 home=$2 logs=$3 line
  mkdir -p "$logs"
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    eval "set -- $line"
    (cd "$home" && LD_PRELOAD=$clock WCHOME=$home WCNODEID=1 BULLETIX_LOG_DIR=$logs \
       BULLETIX_DRIVE_C=$home "$bin" "$@" >>"$logs/screen.txt" 2>&1
     echo "exit $?" >>"$logs/screen.txt")
  done <"$here/commands.txt"
}

same_text() {  # FILE_A FILE_B: the same once each side's own folder name is taken out
  cmp -s <(sed "s#$work/old_#HOME_#g" "$1") <(sed "s#$work/new_#HOME_#g" "$2")
}

for kind in "0" "2" "2 --journal"; do
  for users in "" "--generate 300"; do
    tag=$(echo "net $kind $users" | tr -cs 'a-z0-9' '_')
    base=$work/base_$tag
    "$old/tools/bulletix-sample" "$base" --network-kind $kind $users --conferences 4 \
      --mail-types 0,0,3,0 --dos-drive C >/dev/null
    cp "$here/news.txt" "$here/merge.txt" "$base/"
    printf 'attached bytes\n' >"$base/report.zip"
    cp -a "$base" "$work/old_$tag"
    cp -a "$base" "$work/new_$tag"
    post_all "$old/driver/bulletix" "$work/old_$tag" "$work/old_$tag.logs"
    post_all "$new/driver/bulletix" "$work/new_$tag" "$work/new_$tag.logs"

    oa=($(ls "$work/old_$tag/attach")); na=($(ls "$work/new_$tag/attach"))
    for i in "${!na[@]}"; do
      [ -n "${oa[$i]:-}" ] && [ "${na[$i]}" != "${oa[$i]}" ] || continue
      mv "$work/new_$tag/attach/${na[$i]}" "$work/new_$tag/attach/${oa[$i]}"
      grep -rl "${na[$i]}" "$work/new_$tag" "$work/new_$tag.logs" |
        xargs -r perl -pi -e "s/${na[$i]}/${oa[$i]}/g"
    done

    verdict=same
    diff -rq -x '*.DIA' "$work/old_$tag" "$work/new_$tag" || verdict=DIFFERENT
    for d in "$work/old_$tag"/users/*.DIA; do
      [ -f "$d" ] || continue
      n=$work/new_$tag/users/$(basename "$d")
      if [ "$(stat -c %s "$d")" != "$(stat -c %s "$n")" ] || ! cmp -s -n 3 "$d" "$n"; then
        echo "dialog files differ: $(basename "$d")"; verdict=DIFFERENT
      fi
    done
    for f in "$work/old_$tag.logs"/*; do
      same_text "$f" "$work/new_$tag.logs/$(basename "$f")" || { echo "differs: $(basename "$f")"; verdict=DIFFERENT; }
    done
    [ "$verdict" = same ] || fails=1
    echo "$tag: $verdict ($(grep -c '^exit' "$work/old_$tag.logs/screen.txt") runs)"
  done
done
if [ $fails = 0 ]; then rm -rf "$work"; else echo "kept for a look: $work"; fi
exit $fails
