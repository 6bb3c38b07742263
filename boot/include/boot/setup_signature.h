// The setup signature: the dword that the real-mode part's link places last among its
// initialised bytes. The setup entry refuses to run without it (a boot loader that loaded too
// few setup sectors lost it first) and the image joiner checks it is there.
// Plain #define: included by assembly too.
#pragma once

#define SETUP_SIGNATURE 0x5a5aaa55
