#!/usr/bin/env bash
# Installs what is missing, configures, builds everything and runs every test.
# Extra arguments go to ctest (for example -L unit, or -R name); an option ctest does not know,
# one without its value, with an empty one or with one it cannot take (-j abc, a number past
# ctest's range, a regular expression ctest cannot compile, an output file that exists and is
# no regular file) ends the script with status 2 before anything is built (the check:
# scripts/ctest_args.py), and a selection that finds no test fails.
# Exit status: 0 every test selected passed; 1 a test failed, or none was selected; 2 a wrong
# argument, a closed standard output or a TMPDIR where no temporary folder can be made (one
# that holds a symbolic link and a socket, as the emulated machine's does); 3 the build folder
# cannot be written, or the configuration or build failed; 4 installing packages failed; 128+N
# stopped by signal N (scripts/stop_signals: Ctrl-C's INT 2, Ctrl-\'s QUIT 3, TERM 15, HUP 1):
# the build or the tests are ended as Ctrl-C ends them, one line names N whatever the moment;
# 128+13 (SIGPIPE) standard output's reader has ended.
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
. scripts/steps.sh

build=build
configure=()
deps=()
if [ "${1:-}" = "--host32-emulated" ]; then
  shift
  build=build-host32-emulated
  configure=(-DHOST32_EMULATE=ON)
  deps=(--host32-emulator)
fi

check_settings
install_packages "${deps[@]}"
# ctest passes over an option it does not know and runs every test: its arguments are checked
# here, before the build, against its own list of options (a file it is given is looked for
# where it runs, in the build folder). A stop signal that comes meanwhile waits for the check
# to end, and then ends this script.
"${blocked[@]}" python3 scripts/ctest_args.py --dir "$build" "$@" || exit 2
lock_build "$build"
jobs=$(nproc)
step "the configuration" \
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" ||
  step_failed 3 "the configuration" "the configuration failed (cmake, status $?)"
step "the build" cmake --build "$build" -j "$jobs" ||
  step_failed 3 "the build" "the build failed (cmake --build, status $?)"
cd "$build"
# ctest has said which tests failed, or that none was selected.
step "the tests" ctest --output-on-failure -j "$jobs" --timeout 1200 --no-tests=error "$@" ||
  step_failed 1 "the tests"
