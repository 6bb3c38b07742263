// Where the boot sector puts the harness, and how much of it.
#pragma once

#define HARNESS_SEGMENT 0x1000
#define HARNESS_SECTORS 64
