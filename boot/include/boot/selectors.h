// Selectors of the boot descriptor table: the flat 4 GiB segments with which every road enters
// the protected-mode part and the kernel proper. The setup's table and the EFI stub's boot GDT
// put their descriptors at these indexes; the loader's start-up loads the data segment.
// Plain #defines: included by assembly too.
#pragma once

#define BOOT_CODE_SELECTOR 0x10  // flat 32-bit code, descriptor 2
#define BOOT_DATA_SELECTOR 0x18  // flat data, descriptor 3
