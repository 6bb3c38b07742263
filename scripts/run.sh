#!/usr/bin/env bash
# Builds the image and boots build/bootimage in qemu-system-i386; the stand-in kernel prints its
# report of the boot-parameter record on the serial line. Exit status 0 when the kernel's own
# checks passed.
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
# Every argument is checked before anything is installed or built; a wrong one ends the script
# with status 2.
set -euo pipefail
cd "$(dirname "$0")/.."

usage_error() {
  echo "run: $1" >&2
  echo "usage: scripts/run.sh [--road bios|32|uefi] [loader options] [-- kernel command line]" >&2
  exit 2
}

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

./scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc)"

# The stand-ins end the machine through the debug-exit device; its port and the exit statuses
# they cause come from the layout file the build writes (standin/common/debug_exit.h).
exit_values=$(python3 tests/support/bootqemu/layout.py build/tests/support/boot_layout.json \
  debug_exit_port exit_status_checks_passed exit_status_checks_failed exit_status_loader_error)
read -r exit_port exit_passed exit_failed exit_refused <<<"$exit_values"

qemu=(timeout 600 qemu-system-i386 -m 256M -display none -no-reboot -serial stdio -monitor none
      -device "isa-debug-exit,iobase=$exit_port,iosize=4")
status=0
case $road in
  bios)
    "${qemu[@]}" -kernel build/bootimage -append "$cmdline" </dev/null || status=$? ;;
  32)
    "${qemu[@]}" -kernel build/standin/loaders/mbloader.elf \
      -append "${options[*]:-} -- ${cmdline}" -initrd build/bootimage </dev/null || status=$? ;;
  uefi)
    dir=build/run-uefi
    mkdir -p "$dir/fat"
    cp build/bootimage "$dir/fat/bootimage.efi"
    printf 'fs0:\r\nbootimage.efi %s\r\n' "$cmdline" > "$dir/fat/startup.nsh"
    cp /usr/share/OVMF/OVMF32_VARS_4M.fd "$dir/vars.fd"
    "${qemu[@]}" -machine q35,smm=on -global driver=cfi.pflash01,property=secure,value=on \
      -drive if=pflash,format=raw,unit=0,readonly=on,file=/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd \
      -drive if=pflash,format=raw,unit=1,file="$dir/vars.fd" \
      -drive format=raw,file=fat:rw:"$dir/fat" </dev/null || status=$? ;;
esac

case $status in
  "$exit_passed") echo "run: the kernel's checks passed"; exit 0 ;;
  "$exit_failed") echo "run: the kernel's checks FAILED" >&2 ;;
  "$exit_refused") echo "run: the test boot loader refused to load the image" >&2 ;;
  124) echo "run: no exit from the machine within 600 s" >&2 ;;
  *) echo "run: qemu-system-i386 ended with status $status" >&2 ;;
esac
exit 1
