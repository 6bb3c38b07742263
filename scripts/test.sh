#!/usr/bin/env bash
# Installs what is missing, configures, builds everything and runs every test.
# Extra arguments go to ctest (for example -L unit, or -R name); an option ctest does not know,
# or one without its value, ends the script with status 2 before anything is built, and a
# selection that finds no test fails.
#
# --host32-emulated: builds in build-host32-emulated with every 32-bit host program run through
# user-mode emulation even where the host could run it natively (the way hosts that refuse
# 32-bit programs take); `-L host32` then runs just the tests that start such programs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
configure=()
deps=()
if [ "${1:-}" = "--host32-emulated" ]; then
  shift
  build=build-host32-emulated
  configure=(-DHOST32_EMULATE=ON)
  deps=(--host32-emulator)
fi

./scripts/install-deps.sh "${deps[@]}"
# ctest passes over an option it does not know and runs every test: its arguments are checked
# here, before the build, against its own list of options.
python3 scripts/ctest_args.py "$@" || exit 2
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}"
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 1200 --no-tests=error "$@"
