#!/usr/bin/env bash
# Installs what is missing, configures, builds everything and runs every test.
# Extra arguments go to ctest (for example -L unit, or -R name); an option ctest does not know,
# or one without its value (or with an empty one), ends the script with status 2 before anything
# is built, and a selection that finds no test fails.
# Exit status: 0 every test selected passed; 1 a test failed, or none was selected; 2 a wrong
# argument; 3 the configuration or build failed; 4 installing packages failed.
# One run at a time in a build folder: a second test.sh or run.sh there waits (one line says so)
# until this one has ended, tests included, before it configures anything.
#
# --host32-emulated: builds in build-host32-emulated with every 32-bit host program run through
# user-mode emulation even where the host could run it natively (the way hosts that refuse
# 32-bit programs take); `-L host32` then runs just the tests that start such programs.
set -euo pipefail
# The checkout's real path: through a symbolic link CMake would take the linked path for
# another source tree and build everything again.
cd -P "$(dirname "$(readlink -f -- "$0")")/.."

me=test
. scripts/build_lock.sh

build=build
configure=()
deps=()
if [ "${1:-}" = "--host32-emulated" ]; then
  shift
  build=build-host32-emulated
  configure=(-DHOST32_EMULATE=ON)
  deps=(--host32-emulator)
fi

./scripts/install-deps.sh "${deps[@]}" ||
  fail 4 "installing packages failed (scripts/install-deps.sh, status $?)"
# ctest passes over an option it does not know and runs every test: its arguments are checked
# here, before the build, against its own list of options.
python3 scripts/ctest_args.py "$@" || exit 2
lock_build "$build"
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" ||
  fail 3 "the configuration failed (cmake, status $?)"
cmake --build "$build" -j "$jobs" || fail 3 "the build failed (cmake --build, status $?)"
cd "$build"
# ctest has said which tests failed, or that none was selected.
ctest --output-on-failure -j "$jobs" --timeout 1200 --no-tests=error "$@" || exit 1
