#!/usr/bin/env bash
# Builds the image and boots build/bootimage in qemu-system-i386 on the 32-bit road: the test
# boot loader (build/standin/loaders/mbloader.elf, a multiboot program) loads the protected-mode
# part and enters its 32-bit entry; the stand-in kernel prints its report on the serial line.
# Exit status 0 when the kernel's own checks passed.
#
# usage: scripts/run.sh [loader options] [-- kernel command line]
#   loader options: load=ADDR keep_segments sentinel plant align=N setup_data
#   (see standin/loaders/mbloader.cpp); default kernel command line "console=ttyS0".
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc)"

options=()
cmdline="console=ttyS0"
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; cmdline="$*"; break; fi
  options+=("$1"); shift
done

status=0
timeout 600 qemu-system-i386 -m 256M -display none -no-reboot -serial stdio -monitor none \
  -device isa-debug-exit,iobase=0xf4,iosize=4 \
  -kernel build/standin/loaders/mbloader.elf \
  -append "${options[*]:-} -- ${cmdline}" \
  -initrd build/bootimage </dev/null || status=$?

case $status in
  33) echo "run: the kernel's checks passed"; exit 0 ;;
  35) echo "run: the kernel's checks FAILED" >&2 ;;
  65) echo "run: the test boot loader refused to load the image" >&2 ;;
  124) echo "run: no exit from the machine within 600 s" >&2 ;;
  *) echo "run: qemu-system-i386 ended with status $status" >&2 ;;
esac
exit 1
