#!/usr/bin/env bash
# The include direction of the tree, as layers.txt writes it (the list CMake links by):
#   - a folder of the program includes only itself and the folders on its line of
#     layers.txt, and each line names only folders above it there (tools/, the last line,
#     may use all of them); nothing of the program includes the tests' folders;
#   - only platform/ (and tests/support/, which runs child processes for the tests)
#     includes operating-system headers. Benchmarks are left out: they start their own
#     child processes.
# Prints every offending line as FILE:LINE: text and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
os_headers='(unistd|fcntl|poll|signal|termios|dirent|langinfo|pwd|grp|dlfcn|pthread|spawn|sched|syslog|utime|sys/[a-z_/]+|netinet/[a-z_]+|arpa/[a-z_]+|linux/[a-z_/]+)\.h'
bad=0

# layers.txt: "folder uses..." a line, lowest first; # starts a comment.
layers=()
declare -A uses=() lines=()
while read -r folder rest; do
  [[ -z $folder || $folder == \#* ]] && continue
  for used in $rest; do
    if [[ " ${layers[*]} " != *" $used "* ]]; then
      echo "layers.txt: $folder uses $used, which is not a folder above it"
      bad=1
    fi
  done
  layers+=("$folder")
  uses[$folder]="$folder $rest"
  lines[$folder]="$folder${rest:+ uses $rest}"
done < layers.txt

for own in "${layers[@]}"; do
  [[ -d $own ]] || continue
  while IFS= read -r hit; do
    text=${hit#*:}
    text=${text#*:}
    target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]+"([^/"]+)\/.*/\1/' <<<"$text")
    if [[ " ${uses[$own]} " != *" $target "* ]]; then
      echo "$hit   <- $own/ may not include $target/ (layers.txt: ${lines[$own]})"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$own" --include='*.h' --include='*.cpp' || true)
done

while IFS= read -r hit; do
  case $hit in platform/* | tests/support/* | bench/*) continue ;; esac
  echo "$hit   <- only platform/ includes operating-system headers"
  bad=1
done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<$os_headers>" \
           "${layers[@]}" tests bench --include='*.h' --include='*.cpp' 2>/dev/null || true)

if ((bad)); then
  echo "include check: failed" >&2
  exit 1
fi
echo "include check: every include runs the right way"
