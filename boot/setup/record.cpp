/*
 * Defines the boot-parameter record that the setup fills, zeroed with the rest of the
 * uninitialised data.
 */
#include "record.h"

alignas(16) boot::boot_params setup_record;
