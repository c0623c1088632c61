#!/usr/bin/env bash
# The test beside a node across an SMB share, alone: smbd serves a sample home on a loopback
# port with a private configuration, an SMB2 client adds messages there as a node does while
# four bulletix runs post /L:* into the same conference, and both directions of the message
# base lock are shown. Installs (or names) samba and python3-impacket first.
#   scripts/share-test.sh [USERS] [NODE_MESSAGES] [NODE_PAUSE_MS] [BUILD_DIR]
# USERS (default 200) is the number of users each run posts to; the node adds at least
# NODE_MESSAGES messages (default 100), NODE_PAUSE_MS apart (default 25; 0 is back to back),
# and goes on until the last run has ended. Prints what was measured.
set -euo pipefail
cd "$(dirname "$0")/.."
users=${1:-200}
node_messages=${2:-100}
node_pause=${3:-25}
build=${4:-build}
jobs=$(nproc 2>/dev/null || echo 2)
scripts/deps.sh tests
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBULLETIX_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target share_tests
BULLETIX_SHARE_USERS=$users BULLETIX_SHARE_NODE_MESSAGES=$node_messages BULLETIX_SHARE_NODE_PAUSE_MS=$node_pause \
  "$build/tests/share_tests"
