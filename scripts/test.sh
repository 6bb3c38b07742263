#!/usr/bin/env bash
# Installs what is missing, configures, builds everything and runs every test.
# Extra arguments go to ctest (for example -L unit, or -R name).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
cd build
ctest --output-on-failure -j "$jobs" --timeout 1200 "$@"
