#!/usr/bin/env bash
# Installs what is missing, builds Pulvixan and runs the example job in batch.
# The exit status is the program's: non-zero when the job failed.
set -euo pipefail
cd "$(dirname "$0")"
# Only the program (with its data files): test.sh builds the tests.
bash tools/setup.sh pulvixan
work=build/example-run
rm -rf "$work"; mkdir -p "$work"
cp examples/* "$work"/
cd "$work"
echo "Running the example job in $work"
status=0
# A batch run: no display, the per-user configuration kept in the run folder.
env -u DISPLAY PULXCFGDIR="$PWD" ../pulvixan example.pvx example.out || status=$?
echo "Listing: $work/example.out (exit status $status)"
exit $status
