#!/usr/bin/env bash
# Installs every Debian package that the build, the emulated-machine tests and the benchmarks use.
# Quick when everything is present already. Needs root (or sudo) and apt-get.
set -euo pipefail

packages=(
  build-essential cmake make python3 git
  gcc-multilib g++-multilib            # -m32 / -m16 boot code, the 32-bit module host
  lib32z1-dev zlib1g-dev                # zlib's inflate for the loader (32-bit) and host tools
  libdeflate-dev libzopfli-dev          # the payload maker's deflate encoders
  qemu-system-x86 ovmf-ia32             # the emulated machine, SeaBIOS and 32-bit UEFI firmware
  gnu-efi                               # the EFI hand-over test loader
  openssl libssl-dev "libssl-dev:i386"  # module signing (host tools) and checking (32-bit host)
  googletest libgtest-dev               # unit tests (64-bit, and 32-bit built from source)
  clang libclang-rt-14-dev              # libFuzzer targets
  valgrind                              # callgrind for the loader benchmark
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  name=${p%%:*}; arch=${p#*:}; [ "$arch" = "$p" ] && arch=
  q=$name${arch:+:$arch}
  if ! dpkg-query -W -f='${Status}\n' "$q" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && { echo "install-deps: everything present"; exit 0; }

echo "install-deps: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
