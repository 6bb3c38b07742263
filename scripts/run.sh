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
#       "initrd=\NAME" word must be copied into that directory first. A line that the
#       firmware's shell cannot pass on as given is refused before the build: one holding a line
#       end or bytes that are no UTF-8, a | outside double quotes, a word of its own that the
#       shell takes for a redirection (>, 2>>, <), a lone double quote, a blank at its end.
#   The kernel command line defaults to "console=ttyS0"; it reaches qemu-system-i386 as one
#   argument (on road 32 with the loader options), at most 32 pages. A line longer than the
#   kernel reads reaches it on every road, and the kernel cuts it.
# Every argument is checked before anything is installed or built (the UEFI road's command
# line before anything is built, as the check is Python's), and so are standard output
# (it must be open) and TMPDIR (a temporary folder must be possible there, one that holds a
# symbolic link and a socket). Exit status: 0 the kernel's checks passed; 1 the boot ended
# otherwise (scripts/boot.py says how); 2 a wrong argument, a closed standard output or a
# TMPDIR that cannot be used; 3 the build folder cannot be written, or the configuration or
# build failed; 4 installing packages failed; 128+N stopped by signal N (scripts/stop_signals:
# Ctrl-C's INT 2, Ctrl-\'s QUIT 3, TERM 15, HUP 1), the build or the machine with it, or
# qemu-system-i386 was ended by signal N, one line naming N whatever the moment; 128+13
# (SIGPIPE) standard output's reader has ended.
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
. scripts/steps.sh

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
# The test boot loader's option names; it judges their values itself. It splits its command
# line at white space, so an option that holds some would reach it as more than one.
loader_options="load=ADDR keep_segments sentinel plant align=N setup_data fill=START-END"
for option in ${options[@]+"${options[@]}"}; do
  case $option in
    *[[:space:]]*)
      usage_error "loader option '$option' holds white space; give each option as one word" ;;
    load=* | align=* | fill=* | keep_segments | sentinel | plant | setup_data) ;;
    *) usage_error "unknown loader option '$option' ($loader_options)" ;;
  esac
done
# The kernel command line reaches boot.py as one argument (--cmdline=TEXT), and qemu-system-i386
# as one (-append TEXT; on road 32 -append "OPTIONS -- TEXT", the loader options and the line
# together); the host's kernel takes at most 32 pages in one argument, its closing NUL included.
arg_limit=$((32 * $(getconf PAGESIZE) - 1))
cmdline_bytes=$(printf %s "$cmdline" | LC_ALL=C wc -c)
if [ $((10 + cmdline_bytes)) -gt "$arg_limit" ]; then   # --cmdline=
  usage_error "the kernel command line has $cmdline_bytes bytes, more than the \
$((arg_limit - 10)) that one argument to qemu-system-i386 can carry here"
fi
if [ "$road" = 32 ]; then
  append=$(printf '%s ' ${options[@]+"${options[@]}"})   # the options and a blank
  append_bytes=$(($(printf %s "$append" | LC_ALL=C wc -c) + 3 + cmdline_bytes))   # "-- "
  if [ "$append_bytes" -gt "$arg_limit" ]; then
    usage_error "the loader options and the kernel command line make one argument to \
qemu-system-i386 (OPTIONS -- LINE) of $append_bytes bytes, more than the $arg_limit it can \
carry here"
  fi
fi
check_settings

install_packages
# The UEFI road hands the line to the firmware's shell, which reads some characters specially
# (what it can carry is written so that it reads it as plain text), and the image gets it as
# UTF-16: a line end, a byte that is no UTF-8, or what the shell cannot take as plain text is
# refused here (tests/support/bootqemu/uefi.py, which the boot writes the shell's line with).
if [ "$road" = uefi ]; then
  refused=$("${blocked[@]}" python3 -c 'import sys
sys.path.insert(0, "tests/support")
from bootqemu.uefi import cmdline_refused
print(cmdline_refused(sys.argv[1]) or "")' "$cmdline") || exit 2
  [ -z "$refused" ] || usage_error "$refused"
fi
lock_build build
step "the configuration" cmake -S . -B build ||
  step_failed 3 "the configuration" "the configuration failed (cmake, status $?)"
step "the build" cmake --build build -j "$(nproc)" ||
  step_failed 3 "the build" "the build failed (cmake --build, status $?)"

# The boot itself, with the emulated-machine tests' machine: tests/support/bootqemu. It keeps
# the build folder's lock (file descriptor 9) too; qemu does not inherit it. A stop signal is
# passed on to it, which ends the machine with it and says so.
status=0
stop_taking_step "the boot" python3 scripts/boot.py --build build --road "$road" \
  --cmdline="$cmdline" -- ${options[@]+"${options[@]}"} || status=$?
exit "$status"
