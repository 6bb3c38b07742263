// The active firmware context and its binding to the system table.
#include "efi_context.h"

efi_boot_context* active_efi_context;
efi_system_table* active_system_table;

// The active pointers are set before the signature check, so after a mismatch they still name this
// context and table while every slot keeps its old value.
bool bind_efi_context(efi_boot_context* context) {
    active_efi_context = context;
    efi_system_table* table =
        reinterpret_cast<efi_system_table*>(static_cast<uintptr_t>(context->system_table));
    active_system_table = table;
    if (table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) {
        return false;
    }
    // The 32-bit pointers and efi_fn values are zero-extended into the u64 slots; efi_call later
    // truncates each back to 32 bits.
    context->ConOut = reinterpret_cast<uintptr_t>(table->ConOut);
    const efi_boot_services* services = table->BootServices;
    context->AllocatePool = services->AllocatePool;
    context->AllocatePages = services->AllocatePages;
    context->GetMemoryMap = services->GetMemoryMap;
    context->FreePool = services->FreePool;
    context->FreePages = services->FreePages;
    context->LocateHandle = services->LocateHandle;
    context->HandleProtocol = services->HandleProtocol;
    context->ExitBootServices = services->ExitBootServices;
    return true;
}
