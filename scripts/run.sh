#!/usr/bin/env bash
# Builds the image and boots build/bootimage in qemu-system-i386 (scripts/boot.py); the stand-in
# kernel prints its report of the boot-parameter record on the serial line, which is shown as it
# comes. Exit status 0 when the kernel's own checks passed. A machine that has stopped for good
# (halted, or past a message printed only on the way into a final halt) ends the run at once
# with its text screen's last lines and the reason; one still running ends it after 600 s.
#
# usage: scripts/run.sh [--road bios|32|uefi] [loader options] [-- kernel command line]
#   bios (default): SeaBIOS and QEMU's boot-protocol loader enter the real-mode setup.
#   32: the test boot loader (build/standin/loaders/mbloader.elf, a multiboot program) loads the
#       protected-mode part and enters its 32-bit entry; loader options: load=ADDR
#       keep_segments sentinel plant align=N setup_data fill=START-END (see
#       standin/loaders/mbloader.cpp).
#   uefi: 32-bit OVMF starts build/bootimage as an EFI application from a FAT directory
#       (build/run-uefi/fat), the kernel command line as its load options; a file named by an
#       "initrd=\NAME" word must be copied into that directory first.
#   The kernel command line defaults to "console=ttyS0".
# Every argument is checked before anything is installed or built. Exit status: 0 the kernel's
# checks passed; 1 the boot ended otherwise (scripts/boot.py says how); 2 a wrong argument;
# 3 the configuration or build failed; 4 installing packages failed; 128+N qemu-system-i386
# was ended by signal N.
# One run at a time in build/: a second run.sh or test.sh there waits (one line says so) until
# this one has ended, boot included, before it configures anything.
set -euo pipefail
# The checkout's real path: through a symbolic link CMake would take the linked path for
# another source tree and build everything again.
cd -P "$(dirname "$(readlink -f -- "$0")")/.."

usage_error() {
  echo "run: $1" >&2
  echo "usage: scripts/run.sh [--road bios|32|uefi] [loader options] [-- kernel command line]" >&2
  exit 2
}

me=run
. scripts/build_lock.sh

road=bios
options=()
cmdline="console=ttyS0"
while [ $# -gt 0 ]; do
  case $1 in
    --) shift; cmdline="$*"; break ;;
    --road)
      { [ $# -ge 2 ] && [ "$2" != "--" ]; } || usage_error "--road needs bios, 32 or uefi"
      road=$2; shift 2 ;;
    -*) usage_error "unknown option '$1'" ;;
    *) options+=("$1"); shift ;;
  esac
done
case $road in
  bios | 32 | uefi) ;;
  *) usage_error "unknown road '$road' (bios, 32 or uefi)" ;;
esac
if [ "$road" != 32 ] && [ ${#options[@]} -gt 0 ]; then
  usage_error "loader options go with --road 32"
fi
# The test boot loader's option names; it judges their values itself.
loader_options="load=ADDR keep_segments sentinel plant align=N setup_data fill=START-END"
for option in ${options[@]+"${options[@]}"}; do
  case $option in
    load=* | align=* | fill=* | keep_segments | sentinel | plant | setup_data) ;;
    *) usage_error "unknown loader option '$option' ($loader_options)" ;;
  esac
done

./scripts/install-deps.sh ||
  fail 4 "installing packages failed (scripts/install-deps.sh, status $?)"
lock_build build
cmake -S . -B build || fail 3 "the configuration failed (cmake, status $?)"
cmake --build build -j "$(nproc)" || fail 3 "the build failed (cmake --build, status $?)"

# The boot itself, with the emulated-machine tests' machine: tests/support/bootqemu. It keeps
# the build folder's lock (file descriptor 9) until it ends; qemu does not inherit it.
exec python3 scripts/boot.py --build build --road "$road" --cmdline="$cmdline" \
  -- ${options[@]+"${options[@]}"}
