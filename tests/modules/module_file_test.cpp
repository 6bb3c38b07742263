// The finished module files against the module file conventions: object format, sections,
// symbols, relocation types, the module record, .modinfo, the parameter record and the
// signature trailer, checked with an openssl command as well.
#include <gtest/gtest.h>

#include "file_bytes.h"
#include "run_command.h"
#include "temp_path.h"
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "module_file.h"

namespace {

using namespace modfile;

// Expected version magic, trailing blank included; it ends the last .modinfo entry of every case,
// so a magic without that blank fails the string comparison.
const std::string vermagic = "3.19.3QZ_SMP SMP preempt mod_unload 686 ";
// Must match the first bytes of each trailer exactly, and its length fixes where the key id, count
// and signature begin.
const std::string signer = "Corvane: 5.1.4 signing key";

struct module_case {
    const char* name;
    std::string file, unsigned_file;
    std::string init_function, exit_function;
    // An empty string stands for the generated srcversion entry, whose hash is checked only for
    // length and hex digits.
    std::vector<std::string> modinfo;  // every entry, in file order
    // Compared as a set, so duplicates collapse and order does not matter.
    std::vector<std::string> imports;  // every undefined symbol, any order
    // A value of 1 makes the alignment check always pass; 32 demands that the first generated
    // entry start at an offset divisible by 32.
    uint32_t generated_align = 1;      // of the first generated .modinfo entry
};

// Four cases; the last two use align 32 because their first generated entry is depends= rather
// than srcversion=.
std::vector<module_case> module_cases() {
    std::vector<module_case> c;
    // clang-format off
    c.push_back({"dummy", DUMMY_KO, DUMMY_UNSIGNED, "dummy_init_module", "dummy_cleanup_module",
                 {"version=1.0", "alias=rtnl-link-dummy", "license=GPL",
                  "parm=numdummies:Number of dummy pseudo devices", "parmtype=numdummies:int",
                  "", "depends=", "intree=Y", "vermagic=" + vermagic},
                 {"rtnl_lock", "rtnl_unlock", "__rtnl_link_register", "__rtnl_link_unregister",
                  "rtnl_link_unregister", "alloc_netdev_mqs", "register_netdevice", "free_netdev",
                  "ether_setup", "eth_mac_addr", "eth_validate_addr", "netif_carrier_on",
                  "netif_carrier_off", "consume_skb", "get_random_bytes", "strlcpy",
                  "_cond_resched", "__alloc_percpu", "free_percpu", "cpu_possible_mask",
                  "nr_cpu_ids", "find_next_bit", "__per_cpu_offset", "this_cpu_off",
                  "param_ops_int"}});
    // clang-format on
    // clang-format off
    c.push_back({"lumidim", LUMIDIM_KO, LUMIDIM_UNSIGNED, "ot200_backlight_driver_init",
                 "ot200_backlight_driver_exit",
                 {"alias=platform:ot200-backlight", "license=GPL",
                  "author=Tilo Brandauer <tilo.brandauer@corvane.example>",
                  "description=backlight driver for ot200 visualisation device",
                  "depends=gpio-cs5535,cs5535-mfgpt", "intree=Y", "vermagic=" + vermagic},
                 {"__platform_driver_register", "platform_driver_unregister", "cs5535_gpio_set",
                  "cs5535_mfgpt_alloc_timer", "cs5535_mfgpt_free_timer", "cs5535_mfgpt_write",
                  "dev_err", "devm_backlight_device_register", "devm_gpio_request",
                  "devm_kmalloc"},
                 32});
    // clang-format on
    // clang-format off
    c.push_back({"modtest", MODTEST_KO, MODTEST_UNSIGNED, "modtest_init", "modtest_exit",
                 {"version=2.5", "alias=rtnl-link-modtest", "license=GPL",
                  "parm=count:Number passed to the host", "parmtype=count:int",
                  "parm=init_result:Value init returns", "parmtype=init_result:int",
                  "parmtype=verbose:bool", "", "depends=", "intree=Y", "vermagic=" + vermagic},
                 {"modtest_note", "modtest_gpl_twice", "param_ops_int", "param_ops_bool"}});
    // clang-format on
    // clang-format off
    c.push_back({"modlib_user", MODLIB_USER_KO, MODLIB_USER_UNSIGNED, "modlib_user_init",
                 "modlib_user_exit",
                 {"license=GPL", "alias=modlib-user-alias", "depends=modlib", "intree=Y",
                  "vermagic=" + vermagic},
                 {"modtest_note", "modlib_triple"}, 32});
    // clang-format on
    return c;
}

// The signing certificate may be given as PEM or DER.
bool certificate_is_pem() { return read_file(MODULE_CERT).rfind("-----BEGIN", 0) == 0; }

// Returns the certificate's subject key identifier as raw bytes, or an empty string when the
// certificate cannot be parsed, which then fails the key-id comparison in the trailer test.
std::string certificate_key_id() {
    std::string bytes = read_file(MODULE_CERT);
    X509* x = nullptr;
    if (certificate_is_pem()) {
        BIO* bio = BIO_new_mem_buf(bytes.data(), int(bytes.size()));
        x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    } else {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        // d2i_X509 advances p, so a copy of the buffer pointer is passed rather than bytes.data()
        // itself.
        x = d2i_X509(nullptr, &p, long(bytes.size()));
    }
    if (!x) return {};
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x);
    std::string id(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)),
                   size_t(ASN1_STRING_length(ski)));
    X509_free(x);
    return id;
}

// Section: expected type and flags.
struct section_rule {
    const char* name;
    uint32_t type, flags;
};
// clang-format off
const section_rule section_rules[] = {
    {"", sht_null, 0},
    {".note.gnu.build-id", sht_note, shf_alloc},
    {".text", sht_progbits, shf_alloc | shf_execinstr},
    {".init.text", sht_progbits, shf_alloc | shf_execinstr},
    {".exit.text", sht_progbits, shf_alloc | shf_execinstr},
    {".rodata.str1.1", sht_progbits, shf_alloc | shf_merge | shf_strings},
    {".modinfo", sht_progbits, shf_alloc},
    {"__param", sht_progbits, shf_alloc},
    {".rodata", sht_progbits, shf_alloc},
    {".data", sht_progbits, shf_alloc | shf_write},
    {".data..read_mostly", sht_progbits, shf_alloc | shf_write},
    {".gnu.linkonce.this_module", sht_progbits, shf_alloc | shf_write},
    {".bss", sht_nobits, shf_alloc | shf_write},
    {".comment", sht_progbits, shf_merge | shf_strings},
    {".note.GNU-stack", sht_progbits, 0},
    {".symtab", sht_symtab, 0},
    {".strtab", sht_strtab, 0},
    {".shstrtab", sht_strtab, 0},
};
// clang-format on

class module_file : public ::testing::TestWithParam<module_case> {
protected:
    // Order matters: the trailer must be read first to learn elf_size, and only that prefix is
    // parsed as ELF.
    void SetUp() override {
        file = read_file(GetParam().file);
        // Any real module with a trailer is well beyond this size, so a tiny or empty file stops
        // here instead of deep inside parsing.
        ASSERT_GT(file.size(), 600u);
        std::string error;
        ASSERT_EQ(read_trailer(file, trailer, error), trailer_status::ok) << error;
        // A view into the member `file`, valid only while the fixture lives and `file` is not
        // reassigned.
        elf = std::string_view(file).substr(0, trailer.elf_size);
        ASSERT_EQ(parse(elf, obj, error), 0) << error;
    }
    // Address-free value of a 32-bit field at `offset` in section `target`: the symbol its
    // relocation names and the addend stored in the field.
    const relocation* relocation_at(int target, uint32_t offset) const {
        // Searches every relocation section aimed at `target` and returns the first entry at
        // exactly `offset`; there is no check that the offset lies inside the section.
        for (const rel_section& r : obj.relocations)
            if (r.target == uint32_t(target))
                for (const relocation& e : r.entries)
                    if (e.offset == offset) return &e;
        return nullptr;
    }
    std::string file;
    std::string_view elf;
    signature_trailer trailer;
    elf_object obj;
};

TEST_P(module_file, is_an_i386_relocatable_object_with_the_known_sections) {
    EXPECT_EQ(elf.substr(0, 8), std::string_view("\x7f"
                                                 "ELF\x01\x01\x01\x00",
                                                 8));
    // One 32-bit read covers two 16-bit header fields: the low half is the object type, the high
    // half is the machine.
    EXPECT_EQ(le32(elf, 16), 0x00030001u);    // type 1, machine 3
    EXPECT_EQ(le32(elf, 24), 0u);             // entry
    EXPECT_EQ(le32(elf, 44) & 0xffff, 0u);    // no program headers
    // The 32-bit read at 44 puts the 16-bit field at offset 46 in its high half, so shifting by 16
    // yields the section header entry size.
    EXPECT_EQ(le32(elf, 46 - 2) >> 16, 40u);  // section header size
    for (const section& s : obj.sections) {
        SCOPED_TRACE(std::string(s.name));
        // Strips ".rel" so ".rel.text" yields ".text"; the relocation section's info field must
        // index exactly that section.
        std::string_view base = s.name.substr(0, 4) == ".rel" ? s.name.substr(4) : s.name;
        if (s.type == sht_rel) {
            // ELF32 REL entries are 8 bytes: offset and info, with no addend field, so addends
            // live in the patched bytes.
            EXPECT_EQ(s.entsize, 8u);
            EXPECT_EQ(obj.sections[s.info].name, base);
            continue;
        }
        const section_rule* rule = nullptr;
        // Any section name missing from section_rules fails the assertion below, so a new section
        // kind in the build needs a rule here first.
        for (const section_rule& r : section_rules)
            if (s.name == r.name) rule = &r;
        ASSERT_NE(rule, nullptr) << "unexpected section";
        EXPECT_EQ(s.type, rule->type);
        EXPECT_EQ(s.flags, rule->flags);
    }
    int note = obj.find_section(".note.gnu.build-id");
    ASSERT_GE(note, 0);
    std::string_view n = obj.bytes(obj.sections[note], elf);
    // 12-byte note header, the 4-byte name, then a 20-byte identifier.
    ASSERT_EQ(n.size(), 16u + 20u);
    EXPECT_EQ(le32(n, 0), 4u);   // "GNU\0"
    EXPECT_EQ(le32(n, 4), 20u);  // identifier length
    EXPECT_EQ(le32(n, 8), 3u);   // build-id note
    // The module record section must be 32-byte aligned.
    EXPECT_EQ(obj.sections[obj.find_section(".gnu.linkonce.this_module")].align, 32u);
    ASSERT_GE(obj.find_section(".note.GNU-stack"), 0);
    EXPECT_EQ(obj.sections[obj.find_section(".note.GNU-stack")].size, 0u);
}

TEST_P(module_file, relocates_only_with_types_1_and_2) {
    // The reader refuses anything else already; check the raw entries too.
    for (const section& s : obj.sections) {
        if (s.type != sht_rel) continue;
        // Walks the raw table in 8-byte steps; byte 4 of each entry is the low byte of the info
        // word, which holds the relocation type in little-endian ELF32.
        for (uint32_t at = 0; at < s.size; at += 8) {
            uint8_t type = uint8_t(elf[s.offset + at + 4]);
            EXPECT_TRUE(type == r_386_32 || type == r_386_pc32) << s.name << " type " << int(type);
        }
    }
    // Imports are used by name; references inside the module go through section symbols,
    // except those to the module's own globals (the record and its two entry names).
    std::set<std::string> imported;
    for (const rel_section& r : obj.relocations)
        for (const relocation& e : r.entries) {
            const symbol& y = obj.symbols[e.symbol];
            // Undefined symbols are gathered by name, so the same import used from many places
            // counts once.
            if (y.shndx == shn_undef)
                imported.insert(std::string(y.name));
            else
                EXPECT_TRUE(y.type == stt_section || y.name == "init_module" ||
                            y.name == "cleanup_module" || y.name == "__this_module")
                    << y.name;
        }
    std::set<std::string> expected(GetParam().imports.begin(), GetParam().imports.end());
    // Every import must be referenced by some relocation; an undefined symbol that nothing
    // relocates would be missing from this set.
    EXPECT_EQ(imported, expected);
}

TEST_P(module_file, exports_only_the_record_and_the_entry_names) {
    std::set<std::string> globals, undefined;
    // Index 0 is the reserved null symbol and is skipped.
    for (size_t i = 1; i < obj.symbols.size(); ++i) {
        const symbol& y = obj.symbols[i];
        if (y.bind == stb_local) continue;
        (y.shndx == shn_undef ? undefined : globals).insert(std::string(y.name));
    }
    EXPECT_EQ(globals, (std::set<std::string>{"__this_module", "init_module", "cleanup_module"}));
    std::set<std::string> expected(GetParam().imports.begin(), GetParam().imports.end());
    EXPECT_EQ(undefined, expected);
    // Each entry name must be a full alias of a local function: same section, address and a
    // nonzero size.
    for (auto [entry, function] : {std::pair{"init_module", GetParam().init_function},
                                   std::pair{"cleanup_module", GetParam().exit_function}}) {
        int a = obj.find_symbol(entry), f = obj.find_symbol(function);
        ASSERT_GE(a, 0);
        ASSERT_GE(f, 0) << function;
        EXPECT_EQ(obj.symbols[f].bind, stb_local) << function;
        EXPECT_EQ(obj.symbols[a].type, stt_func);
        EXPECT_EQ(obj.symbols[a].shndx, obj.symbols[f].shndx);
        EXPECT_EQ(obj.symbols[a].value, obj.symbols[f].value);
        EXPECT_EQ(obj.symbols[a].size, obj.symbols[f].size);
        EXPECT_GT(obj.symbols[a].size, 0u);
    }
    EXPECT_EQ(obj.sections[obj.symbols[obj.find_symbol("init_module")].shndx].name, ".init.text");
    EXPECT_EQ(obj.sections[obj.symbols[obj.find_symbol("cleanup_module")].shndx].name,
              ".exit.text");
}

TEST_P(module_file, module_record_holds_only_name_and_entries) {
    int rec = obj.find_section(".gnu.linkonce.this_module");
    ASSERT_GE(rec, 0);
    std::string_view bytes = obj.bytes(obj.sections[rec], elf);
    // Fixed record size; the name lies at offset 12 and the two entry pointers at 196 and 320.
    ASSERT_EQ(bytes.size(), 328u);
    std::string name = GetParam().name;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // For "dummy", bytes 12 to 16 hold the name and every other byte, the pointer fields
        // included, must be zero, since REL addends sit in the field and both pointers point at
        // their symbol with no offset.
        char expected = i >= 12 && i < 12 + name.size() ? name[i - 12] : '\0';
        EXPECT_EQ(bytes[i], expected) << "record byte " << i;
    }
    int sym = obj.find_symbol("__this_module");
    ASSERT_GE(sym, 0);
    EXPECT_EQ(obj.symbols[sym].size, 328u);
    EXPECT_EQ(obj.symbols[sym].shndx, rec);
    for (auto [offset, entry] :
         {std::pair{196u, "init_module"}, std::pair{320u, "cleanup_module"}}) {
        const relocation* r = relocation_at(rec, offset);
        ASSERT_NE(r, nullptr) << offset;
        EXPECT_EQ(r->type, r_386_32);
        EXPECT_EQ(obj.symbols[r->symbol].name, entry);
    }
    size_t relocations = 0;
    for (const rel_section& r : obj.relocations)
        if (r.target == uint32_t(rec)) relocations += r.entries.size();
    // Exactly the two entry pointers are relocated, so no other field of the record gets filled at
    // load time.
    EXPECT_EQ(relocations, 2u);
}

TEST_P(module_file, modinfo_strings_stand_in_order_each_ending_in_nul) {
    int mi = obj.find_section(".modinfo");
    ASSERT_GE(mi, 0);
    std::string_view raw = obj.bytes(obj.sections[mi], elf);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back(), '\0');
    // Skip runs of NUL, as readers do; "" in the expected list stands for the srcversion entry.
    std::vector<std::string> found;
    // A NUL at `at` is padding between entries and is skipped one byte at a time; otherwise the
    // entry runs to the next NUL.
    for (size_t at = 0; at < raw.size();) {
        if (!raw[at]) {
            ++at;
            continue;
        }
        size_t end = raw.find('\0', at);
        found.emplace_back(raw.substr(at, end - at));
        // Picks the first generated entry: srcversion= when present, or a depends= that does not
        // directly follow srcversion=. For lumidim, depends= follows description=, so its start
        // must satisfy at % 32 == 0.
        if (found.back().rfind("srcversion=", 0) == 0 ||
            (found.back().rfind("depends=", 0) == 0 && found.size() > 1 &&
             found[found.size() - 2].rfind("srcversion=", 0) != 0))
            EXPECT_EQ(at % GetParam().generated_align, 0u) << found.back();
        at = end + 1;
    }
    const std::vector<std::string>& expected = GetParam().modinfo;
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
        if (expected[i].empty()) {
            // "srcversion=" is 11 characters, followed by 23 uppercase hexadecimal digits.
            ASSERT_EQ(found[i].size(), 11u + 23u) << found[i];
            EXPECT_EQ(found[i].substr(0, 11), "srcversion=");
            EXPECT_EQ(found[i].find_first_not_of("0123456789ABCDEF", 11), std::string::npos);
        } else {
            EXPECT_EQ(found[i], expected[i]);
        }
    }
}

TEST_P(module_file, trailer_carries_a_signature_of_exactly_the_elf_file) {
    // Signer name, 20-byte key id, 2 count bytes plus a 512-byte signature, 12-byte info record,
    // 28-byte marker.
    const size_t trailer_size = signer.size() + 20 + 514 + 12 + 28;
    ASSERT_EQ(file.size() - trailer.elf_size, trailer_size);
    std::string_view tail = std::string_view(file).substr(trailer.elf_size);
    EXPECT_EQ(tail.substr(tail.size() - 28), "~Module signature appended~\n");
    // The info record is the 12 bytes just before the 28-byte marker, hence size minus 40.
    std::string_view info = tail.substr(tail.size() - 40, 12);
    EXPECT_EQ(info, std::string_view("\x01\x04\x01\x1a\x14\x00\x00\x00\x00\x00\x02\x02", 12));
    EXPECT_EQ(tail.substr(0, signer.size()), signer);
    EXPECT_EQ(tail.substr(signer.size(), 20), certificate_key_id());
    // The two count bytes sit right after the key id; the 512 signature bytes follow at
    // signer.size() + 22.
    EXPECT_EQ(tail.substr(signer.size() + 20, 2), std::string_view("\x02\x00", 2));
    // The signed file's ELF part must equal the unsigned build output byte for byte, so signing
    // only appends.
    EXPECT_EQ(elf, read_file(GetParam().unsigned_file));

    // The signature verifies with the certificate's key, and not for one changed byte.
    std::string dir = temp_path(GetParam().name);
    std::ofstream(dir + ".elf", std::ios::binary) << elf;
    std::ofstream(dir + ".sig", std::ios::binary) << tail.substr(signer.size() + 22, 512);
    std::string bad(elf);
    // Flips the lowest bit of the middle byte so that the same signature must fail to verify.
    bad[bad.size() / 2] ^= 1;
    std::ofstream(dir + ".bad", std::ios::binary) << bad;
    std::string key = std::string("openssl x509 -inform ") +
                      (certificate_is_pem() ? "PEM" : "DER") + " -in " + sh_quote(MODULE_CERT) +
                      " -pubkey -noout > " + sh_quote(dir + ".pub");
    // std::system returns 0 only when the shell command exits successfully; the public key goes to
    // a file for the dgst call.
    ASSERT_EQ(std::system(key.c_str()), 0);
    std::string verify = "openssl dgst -sha256 -verify " + sh_quote(dir + ".pub") + " -signature " +
                         sh_quote(dir + ".sig") + " ";
    EXPECT_EQ(std::system((verify + sh_quote(dir + ".elf") + " >/dev/null").c_str()), 0);
    EXPECT_NE(std::system((verify + sh_quote(dir + ".bad") + " >/dev/null").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(modules, module_file, ::testing::ValuesIn(module_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(dummy_file, parameter_record_names_numdummies_through_param_ops_int) {
    std::string file = read_file(DUMMY_KO);
    signature_trailer t;
    elf_object obj;
    std::string error;
    ASSERT_EQ(read_trailer(file, t, error), trailer_status::ok);
    std::string_view elf = std::string_view(file).substr(0, t.elf_size);
    ASSERT_EQ(parse(elf, obj, error), 0) << error;
    int param = obj.find_section("__param");
    ASSERT_GE(param, 0);
    std::string_view rec = obj.bytes(obj.sections[param], elf);
    // Parameter record layout: name pointer at 0, ops pointer at 4, four bytes of permission,
    // level and flags at 8, argument pointer at 12.
    ASSERT_EQ(rec.size(), 16u);
    EXPECT_EQ(rec.substr(8, 4),
              std::string_view("\x00\x00\xff\x00", 4));  // perm 0, level -1, flags 0
    int sym = obj.find_symbol("__param_numdummies");
    ASSERT_GE(sym, 0);
    EXPECT_EQ(obj.symbols[sym].shndx, param);
    // Each pointer: its relocation's target plus the addend stored in the field.
    auto target_of = [&](uint32_t offset, std::string& section, uint32_t& at) {
        for (const rel_section& r : obj.relocations)
            if (r.target == uint32_t(param))
                for (const relocation& e : r.entries)
                    if (e.offset == offset) {
                        EXPECT_EQ(e.type, r_386_32);
                        const symbol& y = obj.symbols[e.symbol];
                        section = y.shndx == shn_undef ? std::string(y.name)
                                                       : std::string(obj.sections[y.shndx].name);
                        // Address-free target: the symbol's value (0 for an import) plus the
                        // addend kept in the field; with a section symbol of value 0 and a field
                        // holding 0x24, at is 0x24 into that section.
                        at = (y.shndx == shn_undef ? 0 : y.value) + le32(rec, offset);
                        return true;
                    }
        return false;
    };
    std::string section;
    uint32_t at = 0;
    ASSERT_TRUE(target_of(0, section, at));
    EXPECT_EQ(section, ".rodata");
    int rodata = obj.find_section(".rodata");
    // Eleven bytes take in the terminating NUL, so a longer name sharing the prefix would not
    // match.
    EXPECT_EQ(obj.bytes(obj.sections[rodata], elf).substr(at, 11),
              std::string_view("numdummies", 11));
    ASSERT_TRUE(target_of(4, section, at));
    EXPECT_EQ(section, "param_ops_int");
    ASSERT_TRUE(target_of(12, section, at));
    EXPECT_EQ(section, ".data");
    int var = obj.find_symbol("numdummies");
    ASSERT_GE(var, 0);
    EXPECT_EQ(obj.sections[obj.symbols[var].shndx].name, ".data");
    // The argument pointer must land exactly on the numdummies variable.
    EXPECT_EQ(at, obj.symbols[var].value);
    // The variable's initial value in .data is 1.
    EXPECT_EQ(le32(obj.bytes(obj.sections[obj.symbols[var].shndx], elf), at), 1u);
}

}  // namespace
