// The boot-parameter record that the setup builds, in its cleared uninitialised data.
#pragma once

#include <boot/boot_params.h>

extern boot::boot_params setup_record;

// A command line at or above this linear address is never read: every word on it is absent.
constexpr uint32_t cmdline_limit = 0x100000;
