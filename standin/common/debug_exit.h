// How a test run leaves the emulator: QEMU's isa-debug-exit device at DEBUG_EXIT_PORT. A byte
// written there ends the emulator; its exit status is DEBUG_EXIT_STATUS(byte), (byte << 1) | 1.
// Whatever ends a run on the emulated machine (the stand-in kernel, the test boot loaders, the
// real-mode test harnesses) writes one of the codes below and nothing else. The build passes
// the port and the statuses on to the test scripts and scripts/run.sh through the layout file
// (tests/support/layout/boot_layout.cpp).
// Plain #defines: included by assembly too.
#pragma once

#define DEBUG_EXIT_PORT 0xf4

#define DEBUG_EXIT_CHECKS_PASSED 0x10  // the run's own checks passed (status 33)
#define DEBUG_EXIT_CHECKS_FAILED 0x11  // some of them failed (status 35)
#define DEBUG_EXIT_LOADER_ERROR 0x20   // a test boot loader refused to go on (status 65)

#define DEBUG_EXIT_STATUS(code) (((code) << 1) | 1)
