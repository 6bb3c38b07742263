// The setup signature: the last initialised dword of the real-mode part. A loader that loads
// fewer setup sectors than `setup_sects` says loses it first, and the setup entry refuses to
// run without it. The link script places this section after every other initialised byte.

#include <boot/setup_signature.h>

    .section .setup_signature, "a"
    .balign 4
    .globl setup_sig
setup_sig:
    .long   SETUP_SIGNATURE

    .section .note.GNU-stack, "", @progbits
