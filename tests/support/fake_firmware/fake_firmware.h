// A fake 32-bit UEFI firmware for host tests of the EFI stub (built -m32, so pointers, handles
// and UINTN are 32 bits as on IA32 firmware). Its services are ordinary cdecl functions that the
// stub reaches through the real firmware_call_thunk.
//
// What it offers:
// - a system table with the right signature, boot services, ConOut capturing every
//   OutputString call, and a loaded-image protocol on the image handle;
// - a handle database (install()) that LocateHandle and HandleProtocol answer from, in
//   installation order: other test files add graphics, PCI I/O and other protocols through it;
// - memory: an arena of host memory at a fixed 32-bit address that the memory map describes as
//   conventional memory (`regions` can be replaced); AllocatePages claims exact addresses and
//   the map shows claimed pages as EfiLoaderData; a ledger of live pool and page blocks, and
//   of the blocks that services allocate for their caller (QueryMode's mode information),
//   which the caller gives back with FreePool. Both kinds of block end, at the 8-byte alignment
//   of pool blocks, where an inaccessible page begins: reading past the end of one faults;
// - a simple file system on the image's device handle with in-memory files;
// - failure injection: fail(service, n, status) makes the n-th call (1-based) of a service
//   answer `status` without doing anything;
// - `errors`: misuse the firmware noticed (a block freed twice or never taken, a type other
//   than EfiLoaderData, a call after ExitBootServices, a function entered with a stack that
//   the IA32 convention does not give it, ...). Tests expect it empty.
// The service functions are plain cdecl functions built for the i386 convention: they count on
// ESP % 16 == 12 at their first instruction (the stack 16-byte aligned at the call), as firmware
// built that way does. Nothing realigns the stack for them; FAKE_ENTER checks it.
// One firmware exists at a time; its constructor makes it current.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boot/boot_params.h>

#include "efi_context.h"

// The first statement of every fake service: counts the call under `service`, notes an error
// when the function was entered with ESP % 16 other than 12, and answers true with *injected set
// when this call is to fail.
#define FAKE_ENTER(service, injected) \
    ::fake::firmware::current().enter((service), (injected), __builtin_frame_address(0))

namespace fake {

// Address of a host function or object as the 32-bit value the firmware tables hold.
template <typename T>
uint32_t addr(T* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// ESP % 16 at the first instruction of the function whose frame address (EBP after the
// `push %ebp; mov %esp, %ebp` that __builtin_frame_address(0) makes the function keep) is given.
inline unsigned entry_stack_alignment(const void* frame) { return (addr(frame) + 4) % 16; }

struct region {
    uint32_t type;
    uint64_t start;
    uint64_t pages;
};

struct file_entry {
    std::vector<uint8_t> bytes;
    bool reads_nothing = false;  // Read answers EFI_SUCCESS with 0 bytes
    uint32_t overstates = 0;     // Read reports this many bytes more than it delivered
};

class firmware {
public:
    // The arena lies at `arena_base` (a fixed address below 2 GiB, so that ceilings like
    // 0x7fffffff leave it reachable) and is `arena_size` bytes long.
    explicit firmware(uint32_t arena_base = 0x20000000, uint32_t arena_size = 16u << 20);
    ~firmware();
    firmware(const firmware&) = delete;
    firmware& operator=(const firmware&) = delete;

    static firmware& current();

    // Tables. `context` has image_handle, system_table and firmware_call set, as the entries
    // leave it; its other slots are for bind_efi_context to fill.
    efi_system_table table{};
    efi_boot_services services{};
    efi_simple_text_output_protocol con_out{};
    efi_loaded_image_protocol loaded_image{};
    efi_simple_file_system_protocol file_system{};
    efi_boot_context context{};
    efi_handle image_handle;
    efi_handle device_handle;

    // The loaded image (ImageBase points at its first byte).
    std::vector<uint8_t> image;
    // Sets LoadOptions to a copy of `units` and LoadOptionsSize to `size_bytes` (the units'
    // byte length when -1).
    void set_load_options(const std::u16string& units, int64_t size_bytes = -1);

    // Handle database.
    efi_handle new_handle();
    void install(efi_handle handle, const efi_guid& guid, void* interface);
    void uninstall(efi_handle handle, const efi_guid& guid);

    // Memory.
    uint8_t* arena;
    uint32_t arena_base;
    uint32_t arena_size;
    std::vector<region> regions;    // the map before any allocation, in map order
    uint32_t descriptor_size = 48;  // stride of the map (larger than the record on purpose)
    uint32_t descriptor_version = 1;
    uint32_t map_key = 1;                        // changes with every allocation and release
    std::map<uint32_t, uint32_t> pool;           // live pool blocks: address -> bytes
    std::map<uint32_t, uint32_t> callee_blocks;  // live blocks a service allocated for its caller
    // A copy of `size` bytes at `bytes` in a block that FreePool gives back, for a service to
    // hand to its caller.
    void* callee_block(const void* bytes, uint32_t size);
    std::map<uint64_t, uint64_t> pages;  // live page blocks: address -> pages
    std::vector<efi_memory_descriptor> memory_map() const;
    uint32_t locate_overstates = 0;  // LocateHandle reports this many bytes more than it
                                     // wrote into a buffer
    uint32_t map_overstates = 0;     // GetMemoryMap, answering success, reports this many bytes
                                     // more than it wrote into the buffer
    std::function<void()> before_get_memory_map;  // runs at the start of each GetMemoryMap
    bool boot_services_exited = false;

    // Failure injection and call counts (by UEFI service name: "AllocatePool", "Open", ...).
    void fail(const std::string& service, unsigned nth, efi_status status);
    // Makes every AllocatePool of exactly `bytes` answer `status`.
    void fail_pool_of_size(uint32_t bytes, efi_status status) { pool_failures[bytes] = status; }
    std::map<uint32_t, efi_status> pool_failures;
    unsigned count(const std::string& service) const;
    std::vector<std::string> call_log;
    std::vector<std::string> errors;

    // Console: one entry per OutputString call; console() joins them, units above 0x7f as '?'.
    std::vector<std::u16string> outputs;
    std::string console() const;

    // Files on the boot volume, by path below the root with '\' separators.
    std::map<std::u16string, file_entry> files;
    std::vector<std::u16string> opened_names;               // names given to Open, in order
    std::vector<uint32_t> read_requests;                    // byte counts asked by Read, in order
    std::map<std::u16string, uint64_t> info_size_override;  // FileSize GetInfo reports instead
    unsigned info_grows = 0;       // GetInfo with a buffer asks for 16 bytes more this many times
    uint32_t short_info = 0;       // nonzero: GetInfo answers, with success, a record this long
    uint32_t info_overstates = 0;  // GetInfo, answering success, reports this many bytes more
                                   // than it wrote
    unsigned open_files() const;   // files open now, root directories included

    // Used by the service functions.
    bool enter(const char* service, efi_status* injected, const void* frame);
    void error(const std::string& what);
    struct open_file;
    std::map<efi_file_protocol*, std::unique_ptr<open_file>> open;

private:
    struct protocol_entry {
        efi_handle handle;
        efi_guid guid;
        void* interface;
    };
    std::vector<protocol_entry> protocols_;
    std::u16string load_options_;
    std::map<std::string, unsigned> calls_;
    std::map<std::string, std::map<unsigned, efi_status>> failures_;
    uint32_t next_handle_ = 0x1000;
    friend struct services_access;
};

bool same_guid(const efi_guid& a, const efi_guid& b);
std::string narrow(const std::u16string& s);

// The nodes of a record's setup_data list, in list order.
std::vector<boot::setup_data*> setup_data_list(const boot::boot_params& record);

}  // namespace fake
