#!/usr/bin/env bash
# The include direction of the tree:
#   - each program folder includes only itself and the folders before it, in the order
#     platform, system, execonfig, isam, wildcat, compose, driver; tools/ may include all
#     of them;
#   - only platform/ (and tests/support/, which runs child processes for the tests)
#     includes operating-system headers. Benchmarks are left out: they start their own
#     child processes.
# Prints every offending line as FILE:LINE: text and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
order=(platform system execonfig isam wildcat compose driver tools)
os_headers='(unistd|fcntl|poll|signal|termios|dirent|langinfo|pwd|grp|dlfcn|pthread|spawn|sched|syslog|utime|sys/[a-z_/]+|netinet/[a-z_]+|arpa/[a-z_]+|linux/[a-z_/]+)\.h'
bad=0

rank() {
  local i
  for i in "${!order[@]}"; do [[ ${order[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo -1
}

for own in "${order[@]}"; do
  [[ -d $own ]] || continue
  mine=$(rank "$own")
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    text=${rest#*:}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
    their=$(rank "$target")
    if ((their > mine)); then
      echo "$hit   <- $own/ may not include $target/ (a later folder)"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$own" --include='*.h' --include='*.cpp' || true)
done

while IFS= read -r hit; do
  case $hit in platform/* | tests/support/* | bench/*) continue ;; esac
  echo "$hit   <- only platform/ includes operating-system headers"
  bad=1
done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<$os_headers>" \
           platform system execonfig isam wildcat compose driver tools tests bench \
           --include='*.h' --include='*.cpp' 2>/dev/null || true)

if ((bad)); then
  echo "include check: failed" >&2
  exit 1
fi
echo "include check: every include runs the right way"
