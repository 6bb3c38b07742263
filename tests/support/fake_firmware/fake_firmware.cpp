#include "fake_firmware.h"

#include <sys/mman.h>

#include <boot/boot_params.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fake {

namespace {

// The one live firmware: set by the constructor, cleared by the destructor, read through
// current().
firmware* current_firmware = nullptr;

constexpr uint32_t page = 4096;

// Rounds up to a multiple of 4096 with a mask, which needs page to be a power of two:
// page_up(4097) is 8192.
uint32_t page_up(uint32_t a) { return (a + page - 1) & ~(page - 1); }

// Pages of a guarded block of `size` bytes, the inaccessible one after them not counted.
uint32_t guarded_pages(uint32_t size) { return size == 0 ? 1 : page_up(size) / page; }

// A block of `size` bytes that ends where an inaccessible page begins, at the 8-byte alignment
// that pool blocks have: a read or write past its end (beyond that alignment's slack) faults at
// once instead of going on in other memory. Null when the host has no room for it.
void* guarded_block(uint32_t size) {
    // The 1 GiB cap keeps (pages + 1) * page within 32 bits.
    if (size > (1u << 30)) return nullptr;
    const uint32_t pages = guarded_pages(size);
    void* p = mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // The guard is the last page of the mapping, right after the usable pages.
    const uint32_t guard = addr(p) + pages * page;
    mprotect(reinterpret_cast<void*>(static_cast<uintptr_t>(guard)), page, PROT_NONE);
    // The block ends at most 7 bytes before the guard. For size 10, the guard minus 10 is rounded
    // down to the guard minus 16, leaving 6 bytes of slack.
    return reinterpret_cast<void*>(static_cast<uintptr_t>((guard - size) & ~7u));
}

// Recovers the mapping from the block alone. block + size lies within the last 8 bytes before the
// guard, so page_up gives the guard back, and the mapping starts pages pages earlier. The size
// must be the one given to guarded_block.
void free_guarded_block(uint32_t block, uint32_t size) {
    const uint32_t guard = page_up(block + size);
    const uint32_t pages = guarded_pages(size);
    munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(guard - pages * page)),
           (pages + 1) * page);
}

}  // namespace

// Backing for each file handle handed out; it lives in open, keyed by the address of proto.
struct firmware::open_file {
    efi_file_protocol proto;  // first: the stub holds the address of this member
    // True only for handles from OpenVolume, which can open files but cannot be read.
    bool root = false;
    std::u16string name;
    // Bytes already read; the next Read starts here.
    size_t position = 0;
};

// Compares GUIDs byte for byte.
bool same_guid(const efi_guid& a, const efi_guid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Keeps ASCII units and turns every other unit into '?', one char per unit.
std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Service functions: cdecl, reached through the stub's thunk.

namespace {

// Every service reaches the state through current(), so a call with no firmware aborts instead of
// touching freed memory.
firmware& fw() { return firmware::current(); }

// Reads units up to the first zero; the zero is not copied.
std::u16string from_units(const efi_char16* p) {
    std::u16string s;
    while (*p != 0) {
        s += static_cast<char16_t>(*p++);
    }
    return s;
}

// Checks run in this order. An injected status wins. A wrong memory type is recorded but still
// served. Then a size listed in pool_failures returns its status without allocating.
efi_status allocate_pool(uint32_t type, efi_uintn size, void** buffer) {
    efi_status injected;
    if (FAKE_ENTER("AllocatePool", &injected)) return injected;
    if (type != EfiLoaderData) fw().error("AllocatePool of type " + std::to_string(type));
    auto refused = fw().pool_failures.find(size);
    if (refused != fw().pool_failures.end()) return refused->second;
    void* p = guarded_block(size);
    if (p == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memset(p, 0xcc, size);  // pool memory is not zeroed
    // The ledger maps block address to size; FreePool and the destructor need the size to find the
    // mapping again.
    fw().pool[addr(p)] = size;
    // Any change to memory invalidates a key handed out by GetMemoryMap.
    ++fw().map_key;
    *buffer = p;
    return EFI_SUCCESS;
}

efi_status free_pool(void* buffer) {
    efi_status injected;
    if (FAKE_ENTER("FreePool", &injected)) return injected;
    // Blocks from callee_block are freed through this same service. The address is looked up in
    // pool first and in callee_blocks otherwise; a block in neither is an error.
    std::map<uint32_t, uint32_t>& ledger =
        fw().pool.count(addr(buffer)) != 0 ? fw().pool : fw().callee_blocks;
    auto it = ledger.find(addr(buffer));
    if (it == ledger.end()) {
        fw().error("FreePool of a block not taken");
        return EFI_INVALID_PARAMETER;
    }
    // The size comes from the ledger, so free_guarded_block gets the same size the block was made
    // with.
    free_guarded_block(it->first, it->second);
    ledger.erase(it);
    ++fw().map_key;
    return EFI_SUCCESS;
}

// Finds a conventional region that holds the whole range; a range that crosses from one region
// into the next matches neither.
const region* conventional_region_holding(uint64_t start, uint64_t pages) {
    for (const region& r : fw().regions) {
        if (r.type == EfiConventionalMemory && start >= r.start &&
            start + pages * page <= r.start + r.pages * page) {
            return &r;
        }
    }
    return nullptr;
}

bool overlaps_claimed(uint64_t start, uint64_t pages) {
    for (const auto& [a, n] : fw().pages) {
        // Intervals are half-open: a run claimed at 0x1000 for 2 pages covers [0x1000, 0x3000), so
        // a page asked at 0x2000 overlaps and one at 0x3000 does not.
        if (start < a + n * page && a < start + pages * page) return true;
    }
    return false;
}

// Only fixed-address requests are served. The address is read from *memory and left there; nothing
// is placed on the caller's behalf.
efi_status allocate_pages(uint32_t kind, uint32_t type, efi_uintn pages, uint64_t* memory) {
    efi_status injected;
    if (FAKE_ENTER("AllocatePages", &injected)) return injected;
    if (type != EfiLoaderData) fw().error("AllocatePages of type " + std::to_string(type));
    if (kind != AllocateAddress) {
        fw().error("AllocatePages other than AllocateAddress");
        return EFI_INVALID_PARAMETER;
    }
    const uint64_t start = *memory;
    // Zero pages, or an address not on a page boundary, is refused before any lookup.
    if (pages == 0 || start % page != 0) return EFI_INVALID_PARAMETER;
    // Memory outside the arena's conventional regions, or already claimed, answers EFI_NOT_FOUND.
    if (conventional_region_holding(start, pages) == nullptr || overlaps_claimed(start, pages)) {
        return EFI_NOT_FOUND;
    }
    // Claims are only recorded; the arena bytes stay as they are, 0xa5 unless written.
    fw().pages[start] = pages;
    ++fw().map_key;
    return EFI_SUCCESS;
}

efi_status free_pages(uint64_t memory, efi_uintn pages) {
    efi_status injected;
    if (FAKE_ENTER("FreePages", &injected)) return injected;
    auto it = fw().pages.find(memory);
    // A free must name the same start and page count as the allocation; freeing part of a run, or
    // freeing twice, is refused.
    if (it == fw().pages.end() || it->second != pages) {
        fw().error("FreePages of pages not taken that way");
        return EFI_NOT_FOUND;
    }
    fw().pages.erase(it);
    ++fw().map_key;
    return EFI_SUCCESS;
}

efi_status get_memory_map(efi_uintn* map_size, efi_memory_descriptor* map, efi_uintn* map_key,
                          efi_uintn* descriptor_size, uint32_t* descriptor_version) {
    efi_status injected;
    if (FAKE_ENTER("GetMemoryMap", &injected)) return injected;
    // The hook runs before the map is built, so whatever it changes, such as a claim or the key,
    // shows in this very answer.
    if (fw().before_get_memory_map) fw().before_get_memory_map();
    const std::vector<efi_memory_descriptor> descriptors = fw().memory_map();
    const uint32_t stride = fw().descriptor_size;
    const uint32_t needed = static_cast<uint32_t>(descriptors.size()) * stride;
    *descriptor_size = stride;
    *descriptor_version = fw().descriptor_version;
    // Example: 3 descriptors with a 48-byte stride need 144 bytes, so a *map_size of 100 gets 144
    // back with EFI_BUFFER_TOO_SMALL.
    if (*map_size < needed) {
        *map_size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    // Writes the descriptors stride bytes apart. Afterwards the size reported adds map_overstates
    // to what was written, and the key returned is map_key as it stands now.
    auto* out = reinterpret_cast<uint8_t*>(map);
    for (size_t i = 0; i < descriptors.size(); ++i) {
        // A stride below the descriptor's size cuts each descriptor short.
        std::memset(out + i * stride, 0, stride);
        // A stride above the descriptor's size leaves zeroed padding between descriptors.
        std::memcpy(out + i * stride, &descriptors[i],
                    std::min<size_t>(stride, sizeof descriptors[i]));
    }
    *map_size = needed + fw().map_overstates;
    *map_key = fw().map_key;
    return EFI_SUCCESS;
}

efi_status exit_boot_services(efi_handle handle, efi_uintn key) {
    efi_status injected;
    if (FAKE_ENTER("ExitBootServices", &injected)) return injected;
    if (handle != fw().image_handle) fw().error("ExitBootServices for another image");
    // The key must be the one from the latest GetMemoryMap; any allocation or free since then has
    // bumped map_key and makes this call fail.
    if (key != fw().map_key) return EFI_INVALID_PARAMETER;
    // From here on, enter() records an error for any further service call.
    fw().boot_services_exited = true;
    return EFI_SUCCESS;
}

efi_status output_string(efi_simple_text_output_protocol* self, const efi_char16* text) {
    efi_status injected;
    if (FAKE_ENTER("OutputString", &injected)) return injected;
    if (self != &fw().con_out) fw().error("OutputString on another protocol");
    // Each call's text is kept as its own entry; console() joins them.
    fw().outputs.push_back(from_units(text));
    return EFI_SUCCESS;
}

firmware::open_file* as_open(efi_file_protocol* p) {
    auto it = fw().open.find(p);
    // Null for a pointer never handed out or already closed.
    return it == fw().open.end() ? nullptr : it->second.get();
}

// Declared ahead because OpenVolume and Open, defined before it, return new handles; the
// definition comes after every file service whose address it stores.
efi_file_protocol* make_file(bool root, const std::u16string& name);

// Each call makes a new root handle with an empty name, so two calls give two handles to close.
efi_status open_volume(efi_simple_file_system_protocol* self, efi_file_protocol** root) {
    efi_status injected;
    if (FAKE_ENTER("OpenVolume", &injected)) return injected;
    if (self != &fw().file_system) fw().error("OpenVolume on another protocol");
    *root = make_file(true, u"");
    return EFI_SUCCESS;
}

efi_status file_open(efi_file_protocol* self, efi_file_protocol** opened, const efi_char16* name,
                     uint64_t mode, uint64_t attributes) {
    efi_status injected;
    if (FAKE_ENTER("Open", &injected)) return injected;
    firmware::open_file* dir = as_open(self);
    // Only a root handle can open files; opening from a file handle or a closed handle is refused.
    if (dir == nullptr || !dir->root) {
        fw().error("Open on something other than an open root directory");
        return EFI_INVALID_PARAMETER;
    }
    // A wrong mode or attributes is recorded, but the open goes on.
    if (mode != EFI_FILE_MODE_READ || attributes != 0) fw().error("Open not for reading only");
    const std::u16string path = from_units(name);
    // The name is logged before the lookup, so tests see attempts at missing files too. Names
    // match exactly, unit for unit.
    fw().opened_names.push_back(path);
    if (fw().files.count(path) == 0) return EFI_NOT_FOUND;
    *opened = make_file(false, path);
    return EFI_SUCCESS;
}

efi_status file_close(efi_file_protocol* self) {
    efi_status injected;
    if (FAKE_ENTER("Close", &injected)) return injected;
    // Erasing the entry destroys the open_file, so the handle is dead afterwards and a second
    // Close is an error.
    if (fw().open.erase(self) == 0) {
        fw().error("Close of a file not open");
        return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
}

// True when the whole range lies inside one claimed run; pool blocks do not count. The end is
// computed in 64 bits so a range near 4 GiB cannot wrap.
bool inside_claimed_pages(uint32_t start, uint32_t bytes) {
    for (const auto& [a, n] : fw().pages) {
        if (start >= a && uint64_t{start} + bytes <= a + n * page) return true;
    }
    return false;
}

efi_status file_read(efi_file_protocol* self, efi_uintn* size, void* buffer) {
    efi_status injected;
    // Logged before FAKE_ENTER, so the size asked is recorded even for a call that gets an
    // injected failure.
    fw().read_requests.push_back(*size);
    if (FAKE_ENTER("Read", &injected)) return injected;
    firmware::open_file* f = as_open(self);
    // Root handles cannot be read.
    if (f == nullptr || f->root) {
        fw().error("Read of a file not open");
        return EFI_INVALID_PARAMETER;
    }
    const file_entry& entry = fw().files.at(f->name);
    // A file marked reads_nothing answers success with 0 bytes, however much is asked.
    if (entry.reads_nothing) {
        *size = 0;
        return EFI_SUCCESS;
    }
    // Example: a 100-byte file at position 60, asked for 64 bytes, copies 40. At the end of the
    // file it copies 0.
    const size_t left = entry.bytes.size() - f->position;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(*size, left));
    // A buffer outside claimed pages is recorded as an error but still written.
    if (!inside_claimed_pages(addr(buffer), n)) fw().error("Read into memory not claimed");
    std::memcpy(buffer, entry.bytes.data() + f->position, n);
    // Only the bytes copied advance the position; the size reported adds entry.overstates on top
    // of them.
    f->position += n;
    *size = n + entry.overstates;
    return EFI_SUCCESS;
}

efi_status file_get_info(efi_file_protocol* self, const efi_guid* type, efi_uintn* size,
                         void* buffer) {
    efi_status injected;
    if (FAKE_ENTER("GetInfo", &injected)) return injected;
    firmware::open_file* f = as_open(self);
    if (f == nullptr) {
        fw().error("GetInfo of a file not open");
        return EFI_INVALID_PARAMETER;
    }
    // Only the file-info type is answered; any other GUID is unsupported.
    if (!same_guid(*type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
    // The record is the info structure followed by the name in UTF-16 with its zero: a name of 5
    // units needs sizeof(efi_file_info) + 12 bytes.
    const uint32_t record = static_cast<uint32_t>(sizeof(efi_file_info) + (f->name.size() + 1) * 2);
    // short_info, when nonzero, replaces both the size demanded and the number of bytes copied.
    const uint32_t needed = fw().short_info != 0 ? fw().short_info : record;
    // While info_grows is above zero, each call with a buffer is refused and told to grow by 16
    // bytes over whatever it offered.
    if (buffer != nullptr && fw().info_grows > 0) {
        --fw().info_grows;
        *size = *size + 16;
        return EFI_BUFFER_TOO_SMALL;
    }
    // A null buffer is always treated as a size query, even when *size is big enough.
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    auto block = fw().pool.find(addr(buffer));
    // The buffer has to be a pool block at least as big as *size claims; otherwise an error is
    // recorded and the write still happens.
    if (block == fw().pool.end() || block->second < *size) {
        fw().error("GetInfo into a buffer smaller than the size given");
    }
    std::vector<uint8_t> bytes(record, 0);
    auto* info = reinterpret_cast<efi_file_info*>(bytes.data());
    info->Size = record;
    // A root handle reports size 0. info_size_override then replaces any size, and the physical
    // size follows it.
    info->FileSize = f->root ? 0 : fw().files.at(f->name).bytes.size();
    auto override_size = fw().info_size_override.find(f->name);
    if (override_size != fw().info_size_override.end()) info->FileSize = override_size->second;
    info->PhysicalSize = info->FileSize;
    auto* name = reinterpret_cast<efi_char16*>(info + 1);
    for (size_t i = 0; i < f->name.size(); ++i) name[i] = f->name[i];
    // Copies needed bytes, so a short_info below the record size cuts the name off.
    std::memcpy(buffer, bytes.data(), needed);
    *size = needed + fw().info_overstates;
    return EFI_SUCCESS;
}

efi_status locate_handle(uint32_t search, const efi_guid* protocol, void* key, efi_uintn* size,
                         efi_handle* buffer);
efi_status handle_protocol(efi_handle handle, const efi_guid* protocol, void** interface);

// Ownership goes to open. The caller gets only the protocol pointer, which is also the key Close
// erases.
efi_file_protocol* make_file(bool root, const std::u16string& name) {
    auto f = std::make_unique<firmware::open_file>();
    f->root = root;
    f->name = name;
    f->proto.Revision = 0x00010000;
    f->proto.Open = addr(&file_open);
    f->proto.Close = addr(&file_close);
    f->proto.Read = addr(&file_read);
    f->proto.GetInfo = addr(&file_get_info);
    efi_file_protocol* p = &f->proto;
    fw().open[p] = std::move(f);
    return p;
}

}  // namespace

// The handle database is private to the class; these two reach it.
struct services_access {
    static efi_status locate(uint32_t search, const efi_guid* protocol, efi_uintn* size,
                             efi_handle* buffer) {
        firmware& f = fw();
        if (search != ByProtocol) {
            f.error("LocateHandle other than ByProtocol");
            return EFI_INVALID_PARAMETER;
        }
        std::vector<efi_handle> found;
        // Handles are listed once each, in install order, even when the protocol was installed
        // twice on one handle.
        for (const auto& e : f.protocols_) {
            if (same_guid(e.guid, *protocol) &&
                std::find(found.begin(), found.end(), e.handle) == found.end()) {
                found.push_back(e.handle);
            }
        }
        // A protocol on no handle gives EFI_NOT_FOUND before any size check, so a size query for
        // it gets no size back.
        if (found.empty()) return EFI_NOT_FOUND;
        const uint32_t needed = static_cast<uint32_t>(found.size() * sizeof(efi_handle));
        // A null buffer, or one smaller than the list, gets the exact size needed back.
        if (*size < needed || buffer == nullptr) {
            *size = needed;
            return EFI_BUFFER_TOO_SMALL;
        }
        // The size reported adds locate_overstates to the bytes written.
        std::copy(found.begin(), found.end(), buffer);
        *size = needed + f.locate_overstates;
        return EFI_SUCCESS;
    }
    static efi_status handle(efi_handle handle, const efi_guid* protocol, void** interface) {
        // When a handle and GUID were installed twice, the first entry wins.
        for (const auto& e : fw().protocols_) {
            if (e.handle == handle && same_guid(e.guid, *protocol)) {
                *interface = e.interface;
                return EFI_SUCCESS;
            }
        }
        return EFI_UNSUPPORTED;
    }
};

namespace {

efi_status locate_handle(uint32_t search, const efi_guid* protocol, void* key, efi_uintn* size,
                         efi_handle* buffer) {
    efi_status injected;
    if (FAKE_ENTER("LocateHandle", &injected)) return injected;
    // A search key is recorded as an error and then ignored.
    if (key != nullptr) fw().error("LocateHandle with a search key");
    return services_access::locate(search, protocol, size, buffer);
}

efi_status handle_protocol(efi_handle handle, const efi_guid* protocol, void** interface) {
    efi_status injected;
    if (FAKE_ENTER("HandleProtocol", &injected)) return injected;
    return services_access::handle(handle, protocol, interface);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

firmware::firmware(uint32_t base, uint32_t size) : arena_base(base), arena_size(size) {
    // Services reach the firmware through one pointer, so a second instance would take them over;
    // the constructor aborts instead.
    if (current_firmware != nullptr) {
        std::fprintf(stderr, "fake firmware: only one at a time\n");
        std::abort();
    }
    // MAP_FIXED_NOREPLACE refuses to replace an existing mapping. A kernel that does not know the
    // flag treats the address as a hint, which the address check below catches.
    void* p =
        mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(base)), size, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED || addr(p) != base) {
        std::fprintf(stderr, "fake firmware: cannot map the arena at %#x\n", base);
        std::abort();
    }
    arena = static_cast<uint8_t*>(p);
    std::memset(arena, 0xa5, size);  // free memory is not zeroed
    // The whole arena starts as one conventional region; size / page drops any partial last page.
    regions.push_back({EfiConventionalMemory, base, size / page});
    current_firmware = this;

    // Only the services defined above are filled in; the other table entries keep the values the
    // members were initialised with.
    table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    table.Hdr.HeaderSize = sizeof table;
    table.ConOut = &con_out;
    table.BootServices = &services;
    services.Hdr.Signature = 0x56524553544f4f42ull;  // "BOOTSERV"
    services.AllocatePages = addr(&allocate_pages);
    services.FreePages = addr(&free_pages);
    services.GetMemoryMap = addr(&get_memory_map);
    services.AllocatePool = addr(&allocate_pool);
    services.FreePool = addr(&free_pool);
    services.HandleProtocol = addr(&handle_protocol);
    services.LocateHandle = addr(&locate_handle);
    services.ExitBootServices = addr(&exit_boot_services);
    con_out.OutputString = addr(&output_string);
    file_system.OpenVolume = addr(&open_volume);

    // The image handle carries the loaded-image protocol and the device handle carries the file
    // system. A loader gets from its own handle to DeviceHandle and from there to OpenVolume.
    image_handle = new_handle();
    device_handle = new_handle();
    // The image is a 4096-byte buffer with a setup header at boot::header_image_offset that
    // describes a relocatable kernel offering the 32-bit EFI hand-over.
    image.assign(0x1000, 0);
    boot::setup_header hdr{};
    hdr.boot_flag = boot::boot_sector_signature;
    hdr.jump[0] = 0xeb;
    hdr.jump[1] = 0x66;
    hdr.header = boot::header_magic;
    hdr.version = boot::protocol_version;
    hdr.loadflags = boot::LOADED_HIGH;
    hdr.code32_start = 0x100000;
    hdr.initrd_addr_max = 0x7fffffff;
    hdr.kernel_alignment = 0x200000;
    hdr.relocatable_kernel = 1;
    hdr.xloadflags = boot::XLF_EFI_HANDOVER_32;
    hdr.cmdline_size = 0x7ff;
    hdr.pref_address = 0x200000;
    hdr.init_size = 0xb03600;
    hdr.handover_offset = 0x44;
    std::memcpy(image.data() + boot::header_image_offset, &hdr, sizeof hdr);
    // Each byte from 0x268 up to 0x3ff gets the low byte of its own offset, so a copy of that span
    // can be checked position by position.
    for (uint32_t i = 0x268; i < 0x400; ++i) image[i] = static_cast<uint8_t>(i);

    loaded_image.Revision = 0x1000;
    loaded_image.SystemTable = &table;
    loaded_image.DeviceHandle = device_handle;
    loaded_image.ImageBase = image.data();
    loaded_image.ImageSize = image.size();
    loaded_image.ImageCodeType = EfiLoaderCode;
    loaded_image.ImageDataType = EfiLoaderData;
    install(image_handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image);
    install(device_handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &file_system);

    // The context passes the image handle, the system table and the thunk as addresses.
    context.image_handle = addr(image_handle);
    context.system_table = addr(&table);
    context.firmware_call = addr(&firmware_call_thunk);
}

// Frees every guarded block still in either ledger; claimed pages need no freeing because they
// live in the arena. Clearing current_firmware lets the next test build its own.
firmware::~firmware() {
    for (const auto& [a, n] : pool) free_guarded_block(a, n);
    for (const auto& [a, n] : callee_blocks) free_guarded_block(a, n);
    munmap(arena, arena_size);
    current_firmware = nullptr;
}

firmware& firmware::current() {
    // Aborts with a message when no firmware exists, because the services would have no state to
    // act on.
    if (current_firmware == nullptr) {
        std::fprintf(stderr, "fake firmware: called with no firmware\n");
        std::abort();
    }
    return *current_firmware;
}

// Keeps its own copy so LoadOptions stays valid while this firmware lives. A negative size_bytes
// means the text's size without a terminator, so u"ab" gives 4. Any other value is reported as
// given, so a test can state a size that does not match the text.
void firmware::set_load_options(const std::u16string& units, int64_t size_bytes) {
    load_options_ = units;
    loaded_image.LoadOptions = reinterpret_cast<const efi_char16*>(load_options_.c_str());
    loaded_image.LoadOptionsSize = size_bytes < 0 ? static_cast<uint32_t>(units.size() * 2)
                                                  : static_cast<uint32_t>(size_bytes);
}

efi_handle firmware::new_handle() {
    // Handles are distinct numbers 0x10 apart.
    next_handle_ += 0x10;
    return reinterpret_cast<efi_handle>(static_cast<uintptr_t>(next_handle_));
}

void firmware::install(efi_handle handle, const efi_guid& guid, void* interface) {
    // Appends without checking for duplicates.
    protocols_.push_back({handle, guid, interface});
}

void firmware::uninstall(efi_handle handle, const efi_guid& guid) {
    // Removes every entry for that handle and GUID.
    protocols_.erase(std::remove_if(protocols_.begin(), protocols_.end(),
                                    [&](const protocol_entry& e) {
                                        return e.handle == handle && same_guid(e.guid, guid);
                                    }),
                     protocols_.end());
}

// Builds the map from regions and claimed pages. Other region types pass through whole. Each
// conventional region is split around the claimed runs inside it, in ascending order because pages
// is a std::map. Example: a 16-page region at 0x100000 with 2 pages claimed at 0x104000 gives 4
// conventional pages, 2 loader-data pages at 0x104000, then 10 conventional pages at 0x106000.
std::vector<efi_memory_descriptor> firmware::memory_map() const {
    std::vector<efi_memory_descriptor> out;
    auto add = [&](uint32_t type, uint64_t start, uint64_t count) {
        // Empty stretches, such as the gap before a claim at a region's start, give no descriptor.
        if (count == 0) return;
        efi_memory_descriptor d{};
        d.Type = type;
        d.PhysicalStart = start;
        d.NumberOfPages = count;
        d.Attribute = 0xf;
        out.push_back(d);
    };
    for (const region& r : regions) {
        if (r.type != EfiConventionalMemory) {
            add(r.type, r.start, r.pages);
            continue;
        }
        uint64_t cursor = r.start;
        const uint64_t end = r.start + r.pages * page;
        for (const auto& [a, n] : pages) {  // ascending addresses
            if (a < r.start || a >= end) continue;
            add(EfiConventionalMemory, cursor, (a - cursor) / page);
            add(EfiLoaderData, a, n);
            cursor = a + n * page;
        }
        add(EfiConventionalMemory, cursor, (end - cursor) / page);
    }
    return out;
}

// Schedules status for exactly the nth call of service, counting from 1; earlier and later calls
// go through.
void firmware::fail(const std::string& service, unsigned nth, efi_status status) {
    failures_[service][nth] = status;
}

unsigned firmware::count(const std::string& service) const {
    auto it = calls_.find(service);
    // 0 for a service never called.
    return it == calls_.end() ? 0 : it->second;
}

bool firmware::enter(const char* service, efi_status* injected, const void* frame) {
    // Logs and counts the call before anything else, so a failed or injected call still shows in
    // call_log and count().
    call_log.push_back(service);
    const unsigned n = ++calls_[service];
    if (boot_services_exited) error(std::string(service) + " after ExitBootServices");
    const unsigned alignment = entry_stack_alignment(frame);
    // Records an error unless entry_stack_alignment reports 12 for the frame.
    if (alignment != 12) {
        error(std::string(service) + " entered with ESP % 16 == " + std::to_string(alignment));
    }
    auto it = failures_.find(service);
    // An injected status is returned only on the matching call number; returning true tells the
    // service to give it back at once.
    if (it != failures_.end()) {
        auto f = it->second.find(n);
        if (f != it->second.end()) {
            *injected = f->second;
            return true;
        }
    }
    return false;
}

// Errors are collected for the test to check instead of stopping the run.
void firmware::error(const std::string& what) { errors.push_back(what); }

std::string firmware::console() const {
    std::string out;
    for (const auto& s : outputs) out += narrow(s);
    return out;
}

unsigned firmware::open_files() const { return static_cast<unsigned>(open.size()); }

void* firmware::callee_block(const void* bytes, uint32_t size) {
    // Makes a guarded copy of bytes and keeps it in callee_blocks, so FreePool accepts it and the
    // destructor frees it. Aborts when no mapping can be made.
    void* p = guarded_block(size);
    if (p == nullptr) {
        std::fprintf(stderr, "fake firmware: cannot map a block of %u bytes\n", size);
        std::abort();
    }
    std::memcpy(p, bytes, size);
    callee_blocks[addr(p)] = size;
    return p;
}

std::vector<boot::setup_data*> setup_data_list(const boot::boot_params& record) {
    std::vector<boot::setup_data*> out;
    // Follows next from the record's setup_data address until a zero link, in chain order, taking
    // each link as a host address.
    for (uint64_t at = record.hdr.setup_data; at != 0;) {
        auto* node = reinterpret_cast<boot::setup_data*>(static_cast<uintptr_t>(at));
        out.push_back(node);
        at = node->next;
    }
    return out;
}

}  // namespace fake
