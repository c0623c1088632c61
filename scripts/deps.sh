#!/usr/bin/env bash
# Checks that the Debian packages a build needs are installed, and installs the missing ones
# when run as root. Otherwise it prints the exact apt-get line to run and fails.
#
#   scripts/deps.sh programs   what building bulletix and its tools needs
#   scripts/deps.sh tests      that, plus what the tests and the benchmarks need
#
# Optional packages are installed with the others when possible; when they cannot be, the
# build goes on without them: SQLite's development files (the SQLite peer benchmark), and
# Samba's smbd with Debian's python3-impacket (the test beside a node across an SMB share,
# tests/share, which is skipped without them; under CI a missing one fails it).
set -euo pipefail

set_name=${1:-programs}
required=(g++ cmake make)
optional=()
case "$set_name" in
  programs) ;;
  tests)
    required+=(libgtest-dev libbenchmark-dev clang groff-base dpkg-dev lintian)
    optional+=(libsqlite3-dev samba python3-impacket)
    ;;
  *)
    echo "usage: scripts/deps.sh programs|tests" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "deps: not a Debian system; make sure these are installed: ${required[*]} ${optional[*]}" >&2
  exit 0
fi

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}

missing_required=()
missing_optional=()
for p in "${required[@]}"; do installed "$p" || missing_required+=("$p"); done
for p in "${optional[@]}"; do installed "$p" || missing_optional+=("$p"); done
missing=("${missing_required[@]}" "${missing_optional[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing_required[@]} -eq 0 ]; then
    echo "deps: optional packages missing (the build goes on without them); to add them run:" >&2
    echo "  sudo $line" >&2
    exit 0
  fi
  echo "deps: missing Debian packages: ${missing_required[*]}" >&2
  echo "Run as root:" >&2
  echo "  sudo apt-get update && sudo $line" >&2
  exit 1
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq || echo "deps: apt-get update failed; trying the install with the lists at hand" >&2
if apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  exit 0
fi
# One package that cannot be had must not block the others: take the required ones alone.
if [ ${#missing_required[@]} -gt 0 ]; then
  apt-get install -y -qq --no-install-recommends "${missing_required[@]}" >/dev/null || {
    echo "deps: could not install ${missing_required[*]}" >&2
    exit 1
  }
fi
echo "deps: optional packages not installed: ${missing_optional[*]} (the build goes on without them)" >&2
exit 0
