// Every firmware call of a clean boot on the PE road (build_boot_record, then efi_main), failed
// in turn: what the stub prints, whether it boots, and what it still holds from the firmware
// afterwards (pool blocks, pages, open files and directories, blocks that services allocated for
// it). The table lists the clean boot's calls in order; the first check is that the boot makes
// exactly these calls, so no call goes untried.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "boot_record.h"
#include "efi_main.h"
#include "option_files.h"
#include "entry_doubles.h"
#include "fake_firmware.h"
#include "fake_graphics.h"
#include "fake_pci.h"

namespace {

constexpr uint32_t page = 4096;
constexpr efi_status injected_status = EFI_DEVICE_ERROR;

// The boot: an image whose preferred address is free, two option files, a graphics output
// handle that drives the console, one PCI device with an option ROM; with `many_entries`, 140
// reserved ranges above the arena that never merge (the map then converts to more than 128
// entries and no longer fits the first 1,320-byte map buffer).
constexpr uint32_t arena_base = 0x20000000;
constexpr uint32_t arena_size = 8u << 20;
constexpr uint32_t preferred = arena_base + 0x400000;
constexpr uint32_t init_size = 0x100000;
constexpr uint32_t image_run_offset = 0x3600;  // code32_start as the PE entry sets it
constexpr uint32_t file_a_bytes = 0x1800, file_b_bytes = 0x900;
constexpr uint32_t rom_bytes = 0x200;

// What the stub keeps when it boots, by the step that took it.
enum kept_item : unsigned {
    record_block = 1 << 0,  // 4 pages
    command_line = 1 << 1,  // 1 page
    initrd_block = 1 << 2,  // the two files: 3 pages
    rom_record = 1 << 3,    // pool, on the setup_data list
    gdt_pointer = 1 << 4,   // pool, 6 bytes
    gdt_table = 1 << 5,     // 1 page
    moved_image = 1 << 6,   // init_size bytes of pages
    kind_1_block = 1 << 7,  // pool, sized for the map (many_entries only)
};
constexpr unsigned nothing = 0;
constexpr unsigned built = record_block | command_line | initrd_block;
constexpr unsigned before_gdt = built | rom_record;
constexpr unsigned before_gdt_table = before_gdt | gdt_pointer;
constexpr unsigned before_exit = before_gdt_table | gdt_table | moved_image;

enum class outcome { no_record, main_fails, boots };

// A release the firmware refuses leaves that one thing held, and the boot goes on.
enum class left_over { none, pool_block, callee_block, open_file };

struct fault_row {
    std::string service;  // the call as the clean boot makes it
    std::string console;  // printed when it fails ("\n" as the stub writes it)
    outcome result;
    unsigned kept;  // for a boot: what a boot keeps, less what this failure skipped
    left_over extra;
};

struct boot_setup {
    bool many_entries;
};

// The rows of the clean boot, in call order.
std::vector<fault_row> clean_boot_calls(const boot_setup& setup) {
    std::vector<fault_row> rows;
    const unsigned booted = before_exit | (setup.many_entries ? kind_1_block : 0);
    auto row = [&](const char* service, const std::string& console, outcome result, unsigned kept,
                   left_over extra = left_over::none) {
        rows.push_back({service, console, result, kept, extra});
    };
    auto fails_record = [&](const char* service, const std::string& console) {
        row(service, console, outcome::no_record, nothing);
    };
    auto fails_main = [&](const char* service, const std::string& console, unsigned kept) {
        row(service, console + "efi_main() failed!\n", outcome::main_fails, kept);
    };
    auto boots = [&](const char* service, const std::string& console, unsigned skipped = 0) {
        row(service, console, outcome::boots, booted & ~skipped);
    };
    auto refused_release = [&](const char* service, left_over extra) {
        row(service, "", outcome::boots, booted, extra);
    };
    // A failure of one call of a memory-map read; the caller says what it means.
    auto map_read = [&](auto fails) {
        fails("AllocatePool");
        fails("GetMemoryMap");
        if (setup.many_entries) {  // the first buffer is too small: read again, larger
            refused_release("FreePool", left_over::pool_block);
            fails("AllocatePool");
            fails("GetMemoryMap");
        }
    };
    // A placement at the lowest free address, where a refused claim has no other place to go.
    auto lowest_placement = [&](auto fails) {
        map_read(fails);
        fails("AllocatePages");
        refused_release("FreePool", left_over::pool_block);
    };
    auto record_fails = [&](const std::string& console) {
        return [&, console](const char* service) { fails_record(service, console); };
    };
    auto main_fails = [&](const std::string& console, unsigned kept) {
        return [&, console, kept](const char* service) { fails_main(service, console, kept); };
    };

    // build_boot_record
    fails_record("HandleProtocol", "Failed to get handle for LOADED_IMAGE_PROTOCOL\n");
    lowest_placement(record_fails("Failed to alloc lowmem for boot params\n"));
    lowest_placement(record_fails(""));  // the command line
    fails_record("AllocatePool", "EFI stub: ERROR: Failed to alloc mem for file handle list\n");
    fails_record("HandleProtocol", "Failed to handle fs_proto\n");
    fails_record("OpenVolume", "Failed to open volume\n");
    for (const char* name : {"a.img", "dir\\b.img"}) {
        fails_record("Open", std::string("Failed to open file: ") + name + "\n");
        fails_record("GetInfo", "Failed to get file info size\n");
        fails_record("AllocatePool", "Failed to alloc mem for file info\n");
        fails_record("GetInfo", "Failed to get initrd info\n");
        refused_release("FreePool", left_over::pool_block);
    }
    refused_release("Close", left_over::open_file);  // the root directory
    // The files' block, placed highest: a refused claim is tried again lower down.
    map_read(record_fails("EFI stub: ERROR: Failed to alloc highmem for files\n"));
    boots("AllocatePages", "");
    refused_release("FreePool", left_over::pool_block);
    for (int file = 0; file < 2; ++file) {
        fails_record("Read", "EFI stub: ERROR: Failed to read file\n");
        refused_release("Close", left_over::open_file);
    }
    refused_release("FreePool", left_over::pool_block);  // the file list

    // efi_main: graphics (a failure there costs the mode, never the boot)
    boots("LocateHandle", "");
    boots("AllocatePool", "");
    boots("LocateHandle", "");
    boots("HandleProtocol", "");
    boots("HandleProtocol", "");  // the console tag
    boots("QueryMode", "");
    refused_release("FreePool", left_over::callee_block);  // the mode information
    refused_release("FreePool", left_over::pool_block);    // the handle list
    // option ROMs (a failure costs the ROM copy)
    boots("LocateHandle", "", rom_record);
    boots("AllocatePool", "Failed to alloc mem for pci_handle\n", rom_record);
    boots("LocateHandle", "", rom_record);
    boots("HandleProtocol", "", rom_record);
    boots("Attributes", "", rom_record);
    boots("AllocatePool", "Failed to alloc mem for rom\n", rom_record);
    boots("PciRead", "Failed to read rom->vendor\n", rom_record);
    boots("PciRead", "Failed to read rom->devid\n", rom_record);
    boots("GetLocation", "", rom_record);
    refused_release("FreePool", left_over::pool_block);  // the handle list
    // the boot GDT
    fails_main("AllocatePool", "Failed to alloc mem for gdt structure\n", before_gdt);
    lowest_placement(main_fails("Failed to alloc mem for gdt\n", before_gdt_table));
    // the image move: refused at the preferred address, it goes to the lowest aligned place
    boots("AllocatePages", "");
    // exit_boot
    const std::string exit_failed = "exit_boot() failed!\n";
    map_read(main_fails(exit_failed, before_exit));
    if (setup.many_entries) {
        fails_main("AllocatePool", exit_failed, before_exit);  // the kind-1 block
        refused_release("FreePool", left_over::pool_block);    // the map it was sized for
        map_read(main_fails(exit_failed, before_exit | kind_1_block));
    }
    boots("ExitBootServices", "");  // refused once, it is tried again with a fresh map
    return rows;
}

struct run_result {
    boot::boot_params* record = nullptr;
    boot::boot_params* main_result = nullptr;
};

class pe_boot {
public:
    explicit pe_boot(const boot_setup& setup) : fw(arena_base, arena_size) {
        doubles::reset();
        chunk_limit = 0x100000;
        fw.image.assign(0x8000, 0);
        for (size_t i = 0x400; i < fw.image.size(); ++i) fw.image[i] = static_cast<uint8_t>(i);
        boot::setup_header hdr{};
        hdr.boot_flag = boot::boot_sector_signature;
        hdr.header = boot::header_magic;
        hdr.version = boot::protocol_version;
        hdr.loadflags = boot::LOADED_HIGH;
        hdr.initrd_addr_max = 0x7fffffff;
        hdr.kernel_alignment = 0x200000;
        hdr.relocatable_kernel = 1;
        hdr.pref_address = preferred;
        hdr.init_size = init_size;
        std::memcpy(fw.image.data() + boot::header_image_offset, &hdr, sizeof hdr);
        fw.loaded_image.ImageBase = fw.image.data();
        fw.loaded_image.ImageSize = fw.image.size();
        fw.set_load_options(u"initrd=a.img quiet initrd=/dir/b.img");
        fw.files[u"a.img"].bytes.assign(file_a_bytes, 0x11);
        fw.files[u"dir\\b.img"].bytes.assign(file_b_bytes, 0x22);
        graphics.add_gop({1024, 768, PixelBlueGreenRedReserved8BitPerColor, {}, 1024, 0x80000000},
                         true);
        pci.add(0x8086, 0x100e, std::vector<uint8_t>(rom_bytes, 0x55));
        if (setup.many_entries) {
            for (unsigned i = 0; i < 140; ++i) {
                fw.regions.push_back({i % 2 ? EfiACPIReclaimMemory : EfiReservedMemoryType,
                                      0x70000000ull + i * page, 1});
            }
        }
    }

    run_result run() {
        run_result r;
        r.record = build_boot_record(&fw.context);
        if (r.record != nullptr) {
            r.record->hdr.code32_start = fake::addr(fw.image.data()) + image_run_offset;
            r.main_result = efi_main(&fw.context, r.record);
        }
        return r;
    }

    fake::firmware fw;
    fake::graphics_devices graphics{fw};
    fake::pci_devices pci{fw};
};

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::vector<uint64_t> sorted(std::vector<uint64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The ledger of a run, as sizes: page blocks in pages, pool blocks in bytes. The memory map
// that efi_info points to (a boot keeps it) is taken out of the pool blocks first.
struct ledger {
    std::vector<uint64_t> pages;
    std::vector<uint64_t> pool;
    size_t callee_blocks;
    unsigned open_files;
};

ledger ledger_of(const fake::firmware& fw, const boot::boot_params* booted) {
    ledger l{};
    for (const auto& [at, n] : fw.pages) l.pages.push_back(n);
    for (const auto& [at, n] : fw.pool) {
        if (booted != nullptr && at == booted->efi.map_address_lo) continue;
        l.pool.push_back(n);
    }
    l.pages = sorted(l.pages);
    l.pool = sorted(l.pool);
    l.callee_blocks = fw.callee_blocks.size();
    l.open_files = fw.open_files();
    return l;
}

// The ledger that `kept` stands for; the kind-1 block is sized for the map as it is now (no
// page is claimed after the block is sized).
ledger expected_ledger(unsigned kept, const fake::firmware& fw) {
    ledger l{};
    const std::pair<unsigned, uint64_t> pages[] = {{record_block, 4},
                                                   {command_line, 1},
                                                   {initrd_block, 3},
                                                   {gdt_table, 1},
                                                   {moved_image, init_size / page}};
    for (const auto& [item, n] : pages) {
        if (kept & item) l.pages.push_back(n);
    }
    const uint64_t descriptors = fw.memory_map().size();
    const std::pair<unsigned, uint64_t> pool[] = {{rom_record, rom_bytes + 0x2c},
                                                  {gdt_pointer, 6},
                                                  {kind_1_block, 16 + 20 * (descriptors - 128)}};
    for (const auto& [item, n] : pool) {
        if (kept & item) l.pool.push_back(n);
    }
    l.pages = sorted(l.pages);
    l.pool = sorted(l.pool);
    return l;
}

std::string describe(const std::vector<uint64_t>& v) {
    std::string s;
    for (uint64_t n : v) s += std::to_string(n) + " ";
    return s;
}

void expect_ledger(const fault_row& row, const fake::firmware& fw, const run_result& r) {
    const boot::boot_params* booted = row.result == outcome::boots ? r.record : nullptr;
    const ledger got = ledger_of(fw, booted);
    const ledger want = expected_ledger(row.kept, fw);
    if (booted != nullptr) EXPECT_EQ(fw.pool.count(booted->efi.map_address_lo), 1u);
    EXPECT_EQ(got.pages, want.pages) << "pages held: " << describe(got.pages);
    if (row.extra == left_over::pool_block) {
        // The one block whose release was refused stays besides what the boot keeps.
        std::vector<uint64_t> rest = got.pool;
        ASSERT_EQ(rest.size(), want.pool.size() + 1) << "pool held: " << describe(got.pool);
        for (uint64_t n : want.pool) {
            auto it = std::find(rest.begin(), rest.end(), n);
            ASSERT_NE(it, rest.end()) << "pool held: " << describe(got.pool);
            rest.erase(it);
        }
    } else {
        EXPECT_EQ(got.pool, want.pool) << "pool held: " << describe(got.pool);
    }
    EXPECT_EQ(got.callee_blocks, row.extra == left_over::callee_block ? 1u : 0u);
    EXPECT_EQ(got.open_files, row.extra == left_over::open_file ? 1u : 0u);
}

const char* name_of(outcome o) {
    switch (o) {
        case outcome::no_record:
            return "no record";
        case outcome::main_fails:
            return "efi_main fails";
        case outcome::boots:
            return "boots";
    }
    return "?";
}

TEST(fault_injection, every_call_of_a_clean_pe_boot_failed_in_turn) {
    for (const bool many_entries : {false, true}) {
        const boot_setup setup{many_entries};
        SCOPED_TRACE(many_entries ? "more than 128 map entries" : "fewer than 128 map entries");
        const std::vector<fault_row> rows = clean_boot_calls(setup);

        {
            pe_boot clean(setup);
            const run_result r = clean.run();
            ASSERT_NE(r.main_result, nullptr) << clean.fw.console();
            EXPECT_TRUE(clean.fw.console().empty());
            EXPECT_TRUE(clean.fw.errors.empty()) << clean.fw.errors.front();
            // The boot keeps exactly what the table says a boot keeps.
            fault_row all{"", "", outcome::boots, rows.back().kept, left_over::none};
            expect_ledger(all, clean.fw, r);
            EXPECT_EQ(r.record->e820_entries, many_entries ? 128 : 1);
            // The table is the boot's calls, in order.
            std::vector<std::string> services;
            for (const fault_row& row : rows) services.push_back(row.service);
            ASSERT_EQ(clean.fw.call_log, services);
        }

        std::map<std::string, unsigned> nth;
        for (size_t i = 0; i < rows.size(); ++i) {
            const fault_row& row = rows[i];
            const unsigned n = ++nth[row.service];
            SCOPED_TRACE("call " + std::to_string(i + 1) + ": " + row.service + " #" +
                         std::to_string(n) + " fails (" + name_of(row.result) + ")");
            pe_boot boot(setup);
            boot.fw.fail(row.service, n, injected_status);
            const run_result r = boot.run();
            EXPECT_EQ(boot.fw.console(), crlf(row.console));
            EXPECT_EQ(r.record != nullptr, row.result != outcome::no_record);
            EXPECT_EQ(r.main_result != nullptr, row.result == outcome::boots);
            EXPECT_EQ(boot.fw.boot_services_exited, row.result == outcome::boots);
            EXPECT_EQ(doubles::gdt_loads.loads, row.result == outcome::boots ? 1u : 0u);
            expect_ledger(row, boot.fw, r);
            EXPECT_TRUE(boot.fw.errors.empty()) << boot.fw.errors.front();
        }
    }
}

}  // namespace
