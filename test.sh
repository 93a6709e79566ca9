#!/usr/bin/env bash
# Installs what is missing, builds Pulvixan, then runs every test.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/setup.sh
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 600
