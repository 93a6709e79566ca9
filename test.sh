#!/usr/bin/env bash
# Installs what is missing, builds Pulvixan, runs the example job, then every test.
set -euo pipefail
cd "$(dirname "$0")"
bash ./run.sh
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 600
