#!/usr/bin/env bash
# Installs what is missing, builds Pulvixan, then runs every test: first
# those that need no display, then those of the interface (ctest label
# "gui") under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/setup.sh
cd build
status=0
ctest --output-on-failure -j "$(nproc)" --timeout 600 -LE gui || status=$?
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --output-on-failure -j "$(nproc)" --timeout 600 -L gui || status=$?
exit $status
