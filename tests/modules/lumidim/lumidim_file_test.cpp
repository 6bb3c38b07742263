// The finished lumidim module file: its metadata in order with the generated entries on a
// 32-byte boundary, its imports, the names and places of its routines and tables, and the
// contents of the tables the host reads (driver record, operations, dim_table).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "file_bytes.h"
#include "module_file.h"

namespace {

using namespace modfile;

// Each test reads the built module file once per test in SetUp. The helpers resolve symbols, their
// bytes and their relocated fields against the parsed object.
class lumidim_file : public ::testing::Test {
protected:
    void SetUp() override {
        // file owns the bytes; elf and every string_view the helpers return point into it, so it
        // must stay alive and unchanged for the whole test.
        file = read_file(LUMIDIM_KO);
        std::string error;
        // elf_size comes from the trailer, so the trailer must be read successfully before the ELF
        // part can be cut out.
        ASSERT_EQ(read_trailer(file, trailer, error), trailer_status::ok) << error;
        // parse sees only the first elf_size bytes, so the signature data appended after the
        // object is never taken for ELF content.
        elf = std::string_view(file).substr(0, trailer.elf_size);
        ASSERT_EQ(parse(elf, obj, error), 0) << error;
    }

    const symbol& sym(const char* name) {
        // find_symbol returns a negative index for a missing name.
        int i = obj.find_symbol(name);
        EXPECT_GE(i, 0) << name;
        // A missing name records a failure and falls back to symbol 0, so the caller gets no
        // out-of-range index and the test keeps reporting.
        return obj.symbols[i < 0 ? 0 : i];
    }
    std::string section_of(const symbol& y) { return std::string(obj.sections[y.shndx].name); }
    std::string_view bytes_of(const symbol& y) {
        // In a relocatable object a symbol's value is its offset inside its section, so
        // substr(value, size) yields exactly the symbol's bytes.
        return obj.bytes(obj.sections[y.shndx], elf).substr(y.value, y.size);
    }
    // What the 32-bit field at `offset` inside symbol `y` points to once relocated: the section
    // or import its relocation names and the stored addend, or "" with no relocation.
    std::pair<std::string, uint32_t> target(const symbol& y, uint32_t offset) {
        // Only relocation sections that patch the symbol's own section can hold an entry for the
        // field, found by its absolute offset value + offset.
        for (const rel_section& r : obj.relocations)
            if (r.target == y.shndx)
                for (const relocation& e : r.entries)
                    if (e.offset == y.value + offset) {
                        // Data tables must hold plain absolute 32-bit pointers.
                        EXPECT_EQ(e.type, r_386_32);
                        const symbol& t = obj.symbols[e.symbol];
                        std::string where = t.shndx == shn_undef
                                                ? std::string(t.name)
                                                : std::string(obj.sections[t.shndx].name);
                        // REL entries keep the addend in the field itself. Against a section
                        // symbol or an import the base is 0; against a defined symbol its value is
                        // added. For example, a field holding 0x10 relocated against the .text
                        // section symbol gives {".text", 0x10}.
                        uint32_t base = t.shndx == shn_undef || t.type == stt_section ? 0 : t.value;
                        return {where, base + le32(bytes_of(y), offset)};
                    }
        // With no relocation the stored word is returned as is, and the tests expect it to be 0.
        return {"", le32(bytes_of(y), offset)};
    }
    // The routine that starts at `at` in .text.
    std::string function_at(uint32_t at) {
        // The shndx bound check skips special section indices; only function symbols starting
        // exactly at the offset in .text match.
        for (const symbol& y : obj.symbols)
            if (y.type == stt_func && y.shndx < obj.sections.size() && y.value == at &&
                obj.sections[y.shndx].name == ".text")
                return std::string(y.name);
        // "?" names no routine, so an expected name never equals it and the failure shows no
        // match.
        return "?";
    }
    std::string string_at(uint32_t at) {
        std::string_view s = obj.bytes(obj.sections[obj.find_section(".rodata.str1.1")], elf);
        // Strings in the merged string section end at a NUL; the result runs from the offset to
        // the next NUL.
        return std::string(s.substr(at, s.find('\0', at) - at));
    }

    std::string file;
    std::string_view elf;
    signature_trailer trailer;
    elf_object obj;
};

TEST_F(lumidim_file, metadata_driver_entries_then_two_nuls_then_generated_at_32_bytes) {
    int mi = obj.find_section(".modinfo");
    ASSERT_GE(mi, 0);
    std::string_view raw = obj.bytes(obj.sections[mi], elf);
    const std::string author = "author=Tilo Brandauer <tilo.brandauer@corvane.example>";
    std::string driver = std::string("alias=platform:ot200-backlight") + '\0' + "license=GPL" +
                         '\0' + author + '\0' +
                         "description=backlight driver for ot200 visualisation device" + '\0';
    std::string generated = std::string("depends=gpio-cs5535,cs5535-mfgpt") + '\0' + "intree=Y" +
                            '\0' + "vermagic=3.19.3QZ_SMP SMP preempt mod_unload 686 " + '\0';
    // Comparing the whole section checks the order of the entries and the two padding NULs, not
    // just their presence.
    EXPECT_EQ(std::string(raw), driver + std::string(2, '\0') + generated);
    // The driver entries plus the two NULs must end on a 32-byte boundary, where the generated
    // entries begin.
    EXPECT_EQ((driver.size() + 2) % 32, 0u);
    EXPECT_EQ(obj.info("srcversion"), nullptr);  // no version, so no source tag
}

TEST_F(lumidim_file, imports_exactly_the_host_and_cs5535_functions) {
    std::set<std::string> undefined, globals;
    // Index 0 is the null symbol and is skipped.
    for (size_t i = 1; i < obj.symbols.size(); ++i) {
        const symbol& y = obj.symbols[i];
        // Non-local symbols are split: undefined ones are imports, defined ones are exports.
        if (y.bind != stb_local)
            (y.shndx == shn_undef ? undefined : globals).insert(std::string(y.name));
    }
    // Exact sets, so any extra import or export fails as well as a missing one.
    EXPECT_EQ(undefined,
              (std::set<std::string>{
                  "__platform_driver_register", "platform_driver_unregister", "devm_gpio_request",
                  "devm_kmalloc", "devm_backlight_device_register", "dev_err", "cs5535_gpio_set",
                  "cs5535_mfgpt_alloc_timer", "cs5535_mfgpt_write", "cs5535_mfgpt_free_timer"}));
    EXPECT_EQ(globals, (std::set<std::string>{"__this_module", "init_module", "cleanup_module"}));
    // Calls to functions outside the module are PC-relative.
    for (const rel_section& r : obj.relocations)
        for (const relocation& e : r.entries) {
            const symbol& y = obj.symbols[e.symbol];
            // Every relocation against an undefined symbol must be PC-relative.
            if (y.shndx == shn_undef) EXPECT_EQ(e.type, r_386_pc32) << y.name;
        }
}

TEST_F(lumidim_file, routines_and_tables_keep_their_names_in_their_sections) {
    struct placed {
        const char* name;
        const char* section;
        uint32_t size;  // 0: any nonzero size
    };
    const placed table[] = {
        {"ot200_backlight_probe", ".text", 0},
        {"ot200_backlight_remove", ".text", 0},
        {"ot200_backlight_update_status", ".text", 0},
        {"ot200_backlight_get_brightness", ".text", 0},
        {"ot200_backlight_driver_init", ".init.text", 0},
        {"ot200_backlight_driver_exit", ".exit.text", 0},
        {"dim_table", ".rodata", 101},
        {"ot200_backlight_ops", ".rodata", 16},
        {"ot200_backlight_driver", ".data", 88},
        {"pwm_timer", ".bss", 4},
    };
    for (const placed& p : table) {
        SCOPED_TRACE(p.name);
        const symbol& y = sym(p.name);
        // Every listed routine and table is local; only the three globals above are exported.
        EXPECT_EQ(y.bind, stb_local);
        EXPECT_EQ(section_of(y), p.section);
        if (p.size)
            EXPECT_EQ(y.size, p.size);
        else
            EXPECT_GT(y.size, 0u);
    }
    // The entry points must alias the init and exit functions, with the same section, offset and
    // size.
    for (auto [entry, function] : {std::pair{"init_module", "ot200_backlight_driver_init"},
                                   std::pair{"cleanup_module", "ot200_backlight_driver_exit"}}) {
        const symbol& a = sym(entry);
        const symbol& f = sym(function);
        EXPECT_EQ(a.shndx, f.shndx) << entry;
        EXPECT_EQ(a.value, f.value) << entry;
        EXPECT_EQ(a.size, f.size) << entry;
    }
    int rec = obj.find_section(".gnu.linkonce.this_module");
    ASSERT_GE(rec, 0);
    // Bytes 12 to 19 of the module record hold the name, NUL-padded to 8 bytes.
    EXPECT_EQ(obj.bytes(obj.sections[rec], elf).substr(12, 8), std::string_view("lumidim\0", 8));
    // The module declares no parameters and no read-mostly data.
    EXPECT_LT(obj.find_section("__param"), 0);
    EXPECT_LT(obj.find_section(".data..read_mostly"), 0);
}

TEST_F(lumidim_file, driver_record_names_probe_remove_and_ot200_backlight_only) {
    const symbol& drv = sym("ot200_backlight_driver");
    ASSERT_EQ(drv.size, 88u);
    // 88 bytes are 22 four-byte words, each checked for its target.
    for (uint32_t word = 0; word < 22; ++word) {
        SCOPED_TRACE("word " + std::to_string(word));
        auto [where, at] = target(drv, word * 4);
        // Words 0 and 1 point at probe and remove, and word 5 at the driver name string; every
        // other word stays zero and unrelocated.
        if (word == 0 || word == 1) {
            EXPECT_EQ(where, ".text");
            EXPECT_EQ(function_at(at),
                      word == 0 ? "ot200_backlight_probe" : "ot200_backlight_remove");
        } else if (word == 5) {
            EXPECT_EQ(where, ".rodata.str1.1");
            EXPECT_EQ(string_at(at), "ot200-backlight");
        } else {
            EXPECT_EQ(where, "");
            EXPECT_EQ(at, 0u);
        }
    }
}

TEST_F(lumidim_file, backlight_operations_have_no_options_and_two_routines) {
    const symbol& ops = sym("ot200_backlight_ops");
    ASSERT_EQ(ops.size, 16u);
    // The first and last words are empty; the middle two point at the two routines.
    const std::pair<std::string, std::string> expected[] = {
        {"", ""},
        {".text", "ot200_backlight_update_status"},
        {".text", "ot200_backlight_get_brightness"},
        {"", ""}};
    for (uint32_t word = 0; word < 4; ++word) {
        auto [where, at] = target(ops, word * 4);
        EXPECT_EQ(where, expected[word].first) << word;
        // An unrelocated word must be zero.
        if (where.empty())
            EXPECT_EQ(at, 0u) << word;
        else
            EXPECT_EQ(function_at(at), expected[word].second) << word;
    }
}

TEST_F(lumidim_file, dim_table_rises_from_0_to_163) {
    const uint8_t table[101] = {
        0,  0,  1,  1,  1,  1,  1,  1,   1,   2,   2,   2,   2,   2,   2,   2,   2,  2,  2,  3,  3,
        3,  3,  3,  3,  3,  4,  4,  4,   4,   4,   5,   5,   5,   5,   6,   6,   6,  7,  7,  7,  8,
        8,  9,  9,  10, 10, 11, 11, 12,  12,  13,  14,  15,  15,  16,  17,  18,  19, 20, 21, 22, 23,
        24, 26, 27, 28, 30, 31, 33, 35,  37,  39,  41,  43,  45,  47,  50,  53,  55, 58, 61, 65, 68,
        72, 75, 79, 84, 88, 93, 97, 103, 108, 114, 120, 126, 133, 140, 147, 155, 163};
    // The symbol's size bounds the bytes compared, so a table of the wrong length fails as well as
    // wrong contents.
    EXPECT_EQ(bytes_of(sym("dim_table")),
              std::string_view(reinterpret_cast<const char*>(table), sizeof table));
}

}  // namespace
