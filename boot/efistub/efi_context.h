// The per-boot firmware context and the firmware call layer (efi_context.S, context.cpp,
// firmware_call.S): every call of the stub into the firmware goes through efi_call below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "efi.h"
#include "entry_layout.h"
#include "firmware_call.h"

#if !__STDC_HOSTED__
#pragma GCC visibility push(hidden)  // see efi.h
#endif

extern "C" {

// ---------------------------------------------------------------------------------------------
// The per-boot firmware context. Every u64 slot holds a 32-bit value in its low half. In the
// image all fields are zero except `firmware_call`, which holds the thunk's offset from the
// start of the protected-mode part until an entry adds the run address.
struct __attribute__((packed)) efi_boot_context {
    uint64_t image_handle;      // 0x00
    uint64_t system_table;      // 0x08
    uint64_t AllocatePool;      // 0x10
    uint64_t AllocatePages;     // 0x18
    uint64_t GetMemoryMap;      // 0x20
    uint64_t FreePool;          // 0x28
    uint64_t FreePages;         // 0x30
    uint64_t LocateHandle;      // 0x38
    uint64_t HandleProtocol;    // 0x40
    uint64_t ExitBootServices;  // 0x48
    uint64_t ConOut;            // 0x50
    uint32_t firmware_call;     // 0x58
    uint8_t firmware_is_64bit;  // 0x5c
};
static_assert(sizeof(efi_boot_context) == CONTEXT_SIZE);
static_assert(offsetof(efi_boot_context, image_handle) == CONTEXT_IMAGE_HANDLE);
static_assert(offsetof(efi_boot_context, system_table) == CONTEXT_SYSTEM_TABLE);
static_assert(offsetof(efi_boot_context, AllocatePool) == 0x10);
static_assert(offsetof(efi_boot_context, AllocatePages) == 0x18);
static_assert(offsetof(efi_boot_context, GetMemoryMap) == 0x20);
static_assert(offsetof(efi_boot_context, FreePool) == 0x28);
static_assert(offsetof(efi_boot_context, FreePages) == 0x30);
static_assert(offsetof(efi_boot_context, LocateHandle) == 0x38);
static_assert(offsetof(efi_boot_context, HandleProtocol) == 0x40);
static_assert(offsetof(efi_boot_context, ExitBootServices) == 0x48);
static_assert(offsetof(efi_boot_context, ConOut) == 0x50);
static_assert(offsetof(efi_boot_context, firmware_call) == CONTEXT_FIRMWARE_CALL);
static_assert(offsetof(efi_boot_context, firmware_is_64bit) == CONTEXT_FIRMWARE_IS_64BIT);

// The image's own context (initialised data, see efi_context.S). The entries fill it.
extern efi_boot_context image_efi_context;

// The context and system table in use; set by bind_efi_context. Zero-initialised storage.
extern efi_boot_context* active_efi_context;
extern efi_system_table* active_system_table;

// ---------------------------------------------------------------------------------------------
// Firmware call layer (firmware_call.S, context.cpp).

// Stack on entry, from the top: return address, firmware function, its arguments (at most
// FIRMWARE_CALL_ARG_WORDS words). Calls the function with its arguments as an ordinary IA32
// UEFI call, on a stack 16-byte aligned at the call, and returns its EFI_STATUS in EAX with the
// caller's stack as it was. Keeps EBX, ESI, EDI and EBP. Not re-entrant: one return address and
// target are kept in the two statics below while the function runs.
void firmware_call_thunk();
extern uint32_t thunk_saved_return;
extern uint32_t thunk_saved_target;

// Makes `context` the active one (and its system table the active table), then, when the
// table's signature is EFI_SYSTEM_TABLE_SIGNATURE, fills ConOut and the eight boot-service slots
// (high halves zero). Returns whether the signature matched; on a mismatch no slot is touched.
bool bind_efi_context(efi_boot_context* context);

}  // extern "C"

// Calls the firmware function `fn` with `args` through the active context's `firmware_call`.
// Every argument must be a 32-bit value (handle, pointer, UINTN) or a uint64_t (two words, low
// word first), as the IA32 convention passes them.
template <typename... Args>
inline efi_status efi_call(uint64_t fn, Args... args) {
    static_assert((((sizeof(Args) + 3) / 4) + ... + 0) <= FIRMWARE_CALL_ARG_WORDS,
                  "more argument words than firmware_call_thunk hands on");
    using thunk_type = efi_status (*)(uint32_t, Args...);
    thunk_type thunk =
        reinterpret_cast<thunk_type>(static_cast<uintptr_t>(active_efi_context->firmware_call));
    return thunk(static_cast<uint32_t>(fn), args...);
}

#if !__STDC_HOSTED__
#pragma GCC visibility pop
#endif
