#!/usr/bin/env bash
# Installs what is missing, builds Pulvixan and runs the example job in batch.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/setup.sh
work=build/example-run
rm -rf "$work"; mkdir -p "$work"
cp examples/* "$work"/
cd "$work"
echo "Running the example job in $work"
status=0
../pulvixan example.pvx example.out || status=$?
echo "Listing: $work/example.out (exit status $status)"
exit $status
