// PC BIOS interrupt vectors used by the boot-sector stub and the real-mode setup.
// Plain #defines: included by assembly too.
#pragma once

#define BIOS_INT_VIDEO 0x10      // video services, teletype output
#define BIOS_INT_SYSTEM 0x15     // system services: memory map, A20 gate, speed step
#define BIOS_INT_KEYBOARD 0x16   // keyboard
#define BIOS_INT_BOOTSTRAP 0x19  // boot again
#define BIOS_INT_CLOCK 0x1a      // real-time clock
