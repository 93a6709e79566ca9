#!/usr/bin/env bash
# Shared set-up for run.sh and test.sh: installs the Debian packages that
# are missing, then configures and builds Pulvixan in ./build.
# With target names as arguments only those are built (run.sh builds the
# program, which brings its data files); without, everything (libraries, tests,
# benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(g++ cmake ninja-build pkg-config libfmt-dev libgtest-dev googletest
          libbenchmark-dev libgtk-3-dev libxtst-dev xvfb xauth fonts-dejavu-core python3 python3-numpy python3-scipy python3-gemmi python3-cctbx
          libfftw3-dev ghostscript hp2xx povray povray-includes)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "These packages are missing and sudo is not available: ${missing[*]}" >&2
      echo "Install them as root (apt-get install ${missing[*]}) or run this script as root." >&2
      exit 1
    fi
    SUDO=(sudo)
  fi
  "${SUDO[@]}" apt-get update -qq
  # env passes the variable through sudo, which would otherwise drop it.
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j "$(nproc)" ${1:+--target "$@"}
