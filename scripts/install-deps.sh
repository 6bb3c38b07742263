#!/usr/bin/env bash
# Installs every Debian package that the build, the emulated-machine tests and the benchmarks use.
# Quick when everything is present already. Needs root (or sudo) and apt-get. Its own lines on
# standard output only tell what it does: where they cannot be written (standard output closed,
# or its reader gone) the install goes on without them.
#
# usage: scripts/install-deps.sh [--host32-emulator]
#   qemu-user-static (user-mode emulation of 32-bit programs) is added where this host does not
#   run 32-bit programs itself, or always with --host32-emulator.
set -euo pipefail

want_emulator=no
case "${1:-}" in
  --host32-emulator) want_emulator=yes ;;
  "") ;;
  *) echo "install-deps: unknown option '$1'" >&2; exit 2 ;;
esac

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

# say TEXT: "install-deps: TEXT" on standard output, if it can be written (the subshell takes
# a SIGPIPE).
say() {
  (echo "install-deps: $*") 2> /dev/null || true
}

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# install <package>...: installs those not installed yet.
updated=no
install() {
  local p name arch q missing=()
  for p in "$@"; do
    name=${p%%:*}; arch=${p#*:}; [ "$arch" = "$p" ] && arch=
    q=$name${arch:+:$arch}
    if ! dpkg-query -W -f='${Status}\n' "$q" 2>/dev/null | grep -q '^install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
    updated=no
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ $updated = no ]; then "${sudo_cmd[@]}" apt-get update -q; updated=yes; fi
  # Dpkg::Use-Pty=0: dpkg writes one line per step, not a progress meter redrawn with carriage
  # returns (one endless line in a log).
  "${sudo_cmd[@]}" apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}"
}

install "${packages[@]}"

# Some x86-64 kernels refuse 32-bit programs; the build then runs its 32-bit host programs
# through user-mode emulation (cmake/host32.cmake).
if [ $want_emulator = no ]; then
  # The probe's folder goes with the script, however it ends: a stop signal (scripts/stop_signals,
  # the list that run.sh and test.sh share) ends it with 128+N, and its EXIT trap with it.
  probe=
  trap '[ -z "$probe" ] || rm -rf "$probe"' EXIT
  . "$(dirname "$(readlink -f -- "$0")")/stop_signals.sh"
  exit_on_stop_signals
  probe=$(mktemp -d)
  printf 'int main(void) { return 0; }\n' > "$probe/probe.c"
  if ! { gcc -m32 "$probe/probe.c" -o "$probe/probe" && "$probe/probe"; } 2>/dev/null; then
    say "this host does not run 32-bit programs; they will run under qemu-i386-static"
    want_emulator=yes
  fi
fi
[ $want_emulator = yes ] && install qemu-user-static
say "everything present"
