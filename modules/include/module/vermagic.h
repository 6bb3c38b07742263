#pragma once
// Ties a module to the host build whose record layouts and calling convention it was compiled
// for. The final blank belongs to it; a magic that differs by one byte is refused.
#define MODULE_VERMAGIC "3.19.3QZ_SMP SMP preempt mod_unload 686 "
