// regs_init: the defaults every BIOS call of the setup starts from.
#include "bios.h"
#include "machine.h"

extern "C" void regs_init(register_block* r) {
    r->edi = r->esi = r->ebp = r->esp = 0;
    r->ebx = r->edx = r->ecx = r->eax = 0;
    r->eflags = eflags_carry;  // every other flag clear: IF and DF too
    r->ds = r->es = seg_ds_get();
    r->fs = seg_fs_get();
    r->gs = seg_gs_get();
}
