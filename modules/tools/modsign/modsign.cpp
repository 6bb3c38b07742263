/*
 * Carries out the four modsign steps on 32-bit ELF relocatable objects parsed by modfile.
 * make_record_source emits C++ for the module record and the generated .modinfo strings,
 * rebase_local_relocations moves relocations off local symbols onto section symbols, check_module
 * enforces the module conventions, and sign_module appends an RSA signature trailer. Each step
 * reads the whole file into memory, and every output goes through write_file. A step reports
 * failure as false, with a message in the caller's `error` that mostly starts with the file's
 * path. An object with relocations against local symbols passes check_module only after
 * rebase_local_relocations has run on it.
 */
#include "modsign.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "le_bytes.h"
#include "module_file.h"

namespace modsign {
namespace {

// Layout of the 328-byte module record as check_module reads it: the name string at byte 12 in a
// 60-byte field, and the absolute addresses of the init and exit entries at bytes 196 and 320.
constexpr size_t record_size = 328;
constexpr size_t record_name_at = 12;
constexpr size_t record_name_size = 60;
constexpr size_t record_init_at = 196;
constexpr size_t record_exit_at = 320;

// Sections a module may carry; anything else means the compiler or a source went off the
// conventions (unwind tables, cold-code splitting, debug data) and the build stops.
// clang-format off
constexpr const char* known_sections[] = {
    "", ".note.gnu.build-id", ".text", ".init.text", ".exit.text", ".rodata.str1.1", ".modinfo",
    "__param", ".rodata", ".data", ".data..read_mostly", ".gnu.linkonce.this_module", ".bss",
    ".comment", ".note.GNU-stack", ".symtab", ".strtab", ".shstrtab",
    // symbols a module offers to later ones
    "__ksymtab", "__ksymtab_gpl", "__ksymtab_strings",
};
// clang-format on

bool known_section(std::string_view name) {
    // A relocation section is judged by the section it relocates, so ".rel.text" passes as
    // ".text".
    if (name.substr(0, 4) == ".rel") name.remove_prefix(4);
    for (const char* k : known_sections)
        if (name == k) return true;
    return false;
}

// Quotes text as a C++ string literal. Quotes and backslashes get a backslash, and control or
// non-ASCII bytes become three-digit octal escapes. An escape ends after three digits, so it
// cannot swallow a following digit: a newline followed by "7" gives \0127.
std::string c_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", uint8_t(c));
            out += buf;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

bool load_object(const std::string& path, std::string& bytes, modfile::elf_object& elf,
                 std::string& error) {
    if (!read_file(path, bytes, error)) return false;
    if (modfile::parse(bytes, elf, error) != 0) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// A missing symbol, or index 0 (the null symbol), fails the test, and so does a weak or undefined
// one.
bool defined_global(const modfile::elf_object& elf, std::string_view name) {
    int i = elf.find_symbol(name);
    return i > 0 && elf.symbols[i].shndx != modfile::shn_undef &&
           elf.symbols[i].bind == modfile::stb_global;
}

// SHA-256 over the sources' contents in the order given, as upper-case hex cut to 23 characters:
// the loop stops after the twelfth byte (24 digits) and substr drops the last digit. With no
// sources the digest is that of empty input. A read failure returns an empty string with `error`
// set, and the caller tells it apart by its length.
std::string srcversion_of(const std::vector<std::string>& sources, std::string& error) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    for (const std::string& s : sources) {
        std::string text;
        if (!read_file(s, text, error)) return {};
        EVP_DigestUpdate(ctx.get(), text.data(), text.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    std::string hex;
    for (unsigned i = 0; i < len && hex.size() < 23; ++i) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02X", digest[i]);
        hex += buf;
    }
    return hex.substr(0, 23);
}

// Takes the earliest queued OpenSSL error; an empty queue gives 0 and the fallback text.
std::string openssl_error() {
    unsigned long e = ERR_get_error();
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return e ? buf : "unknown OpenSSL error";
}

}  // namespace

bool read_file(const std::string& path, std::string& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    out = s.str();
    return true;
}

// Writes to path.tmp and renames it over path only after a successful flush, so an existing output
// is never left half-written. The temporary is removed on either failure.
bool write_file(const std::string& path, const std::string& data, std::string& error) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), std::streamsize(data.size()));
        if (!out.flush()) {
            error = tmp + ": write error";
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot replace";
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool make_record_source(const std::string& object, const source_options& opt, std::string& out,
                        std::string& error) {
    std::string bytes;
    modfile::elf_object elf;
    if (!load_object(object, bytes, elf, error)) return false;
    // The name must fit the 60-byte record field with its terminator, so it may have at most 59
    // characters, and it may not contain a quote, backslash, slash or space.
    if (opt.name.empty() || opt.name.size() >= record_name_size ||
        opt.name.find_first_of("\"\\/ ") != std::string::npos) {
        error = object + ": module name \"" + opt.name + "\" is empty, too long or not plain";
        return false;
    }
    // x & (x - 1) is nonzero unless x is a power of two: 12 & 11 is 8 and is rejected, while 16 &
    // 15 is 0 and passes.
    if (opt.info_align == 0 || opt.info_align > 4096 || (opt.info_align & (opt.info_align - 1))) {
        error = "metadata alignment must be a power of two up to 4096";
        return false;
    }
    if (!defined_global(elf, "init_module")) {
        error = object + ": no init entry (init_module)";
        return false;
    }
    // cleanup_module is optional; without it the record's exit entry stays null and no declaration
    // is emitted.
    bool has_exit = defined_global(elf, "cleanup_module");
    // These keys are generated below, so a driver that set them would leave duplicates.
    for (const char* key : {"srcversion", "depends", "intree", "vermagic"})
        if (elf.info(key)) {
            error = object + ": the driver sets \"" + key + "\" itself";
            return false;
        }

    std::vector<std::string> generated;
    // srcversion is produced only when the driver declares a version entry.
    if (elf.info("version")) {
        std::string tag = srcversion_of(opt.sources, error);
        if (tag.size() != 23) return false;
        generated.push_back("srcversion=" + tag);
    }
    generated.push_back("depends=" + opt.depends);
    generated.push_back("intree=Y");
    // Emitted last: check_module requires vermagic to be the final .modinfo entry.
    generated.push_back("vermagic=" + opt.vermagic);

    std::ostringstream s;
    s << "// Module record and build metadata of module " << opt.name << "; generated.\n"
      << "#include \"module/layout.h\"\n\n"
      << "extern \"C\" {\n"
      << "int init_module(void) __attribute__((regparm(3)));\n";
    // regparm(3) passes the first three arguments in EAX, EDX and ECX, the host_abi convention.
    if (has_exit) s << "void cleanup_module(void) __attribute__((regparm(3)));\n";
    int n = 0;
    // Only the first string carries the requested alignment; the others are byte-aligned, so they
    // need no padding after it. The __asm__ names give each string a fixed symbol:
    // __modinfo_generated_0, __modinfo_generated_1 and so on.
    for (const std::string& entry : generated) {
        s << "static const char module_generated_info_" << n << "[] __asm__(\"__modinfo_generated_"
          << n << "\")\n    __attribute__((section(\".modinfo\"), used, aligned("
          << (n == 0 ? opt.info_align : 1) << "))) = " << c_string(entry) << ";\n";
        ++n;
    }
    // The record sits alone in its own 32-byte-aligned section, with init and exit filled by
    // address, which is exactly the shape check_module requires.
    s << "\nmodule_record __this_module\n"
      << "    __attribute__((section(\".gnu.linkonce.this_module\"), aligned(32), used)) = {\n"
      << "    .state = module_state_live, .list_next = 0, .list_prev = 0,\n"
      << "    .name = " << c_string(opt.name) << ",\n"
      << "    .core_base = nullptr, .core_size = 0, .init_base = nullptr, .init_size = 0,\n"
      << "    .params = nullptr, .param_count = 0, .users = 0, .gpl_compatible = 0,\n"
      << "    .host_reserved0 = {}, .init = init_module, .host_reserved1 = {},\n"
      << "    .exit = " << (has_exit ? "cleanup_module" : "nullptr") << ",\n"
      << "    .host_reserved2 = 0,\n"
      << "};\n"
      << "}\n";
    out = s.str();
    return true;
}

// Points each relocation against a local, non-section symbol at that symbol's section symbol
// instead. The addends are implicit, so the symbol's value is added to the 32-bit field being
// relocated: a field holding 4 against a symbol at 0x40 becomes 0x44 against the section. The file
// is otherwise rewritten byte for byte.
bool rebase_local_relocations(const std::string& input, const std::string& output,
                              std::string& error) {
    std::string bytes;
    modfile::elf_object elf;
    if (!load_object(input, bytes, elf, error)) return false;
    // Maps each section index to its STT_SECTION symbol, or to -1 where the object has none.
    std::vector<int> section_symbol(elf.sections.size(), -1);
    for (size_t i = 1; i < elf.symbols.size(); ++i) {
        const modfile::symbol& y = elf.symbols[i];
        if (y.type == modfile::stt_section && y.shndx < elf.sections.size())
            section_symbol[y.shndx] = int(i);
    }
    for (const modfile::rel_section& r : elf.relocations) {
        const modfile::section& rel = elf.sections[r.index];
        const modfile::section& target = elf.sections[r.target];
        for (size_t k = 0; k < r.entries.size(); ++k) {
            const modfile::relocation& e = r.entries[k];
            const modfile::symbol& y = elf.symbols[e.symbol];
            // Section symbols, global symbols, and undefined or special-index symbols are left as
            // they are.
            if (y.bind != modfile::stb_local || y.type == modfile::stt_section ||
                y.shndx == modfile::shn_undef || y.shndx >= elf.sections.size())
                continue;
            int to = section_symbol[y.shndx];
            if (to < 0) {
                error =
                    input + ": no section symbol for " + std::string(elf.sections[y.shndx].name);
                return false;
            }
            char* field = bytes.data() + target.offset + e.offset;
            elf32::put_le32(field, elf32::get_le32(field) + y.value);
            // Byte 4 of an Elf32_Rel entry is r_info: the symbol index shifted left by 8, with the
            // relocation type in the low byte.
            elf32::put_le32(bytes.data() + rel.offset + k * elf32::rel_size + 4,
                            uint32_t(to) << 8 | e.type);
        }
    }
    return write_file(output, bytes, error);
}

// Stops at the first breach, in this order: unknown sections, extra defined globals, the record's
// size, placement and name, its relocations, the shape of the entry functions, relocations against
// local symbols, vermagic, and the build-id note.
bool check_module(const std::string& object, const std::string& name, const std::string& vermagic,
                  std::string& error) {
    std::string bytes;
    modfile::elf_object elf;
    if (!load_object(object, bytes, elf, error)) return false;
    auto bad = [&](const std::string& what) {
        error = object + ": " + what;
        return false;
    };
    for (const modfile::section& s : elf.sections)
        if (!known_section(s.name)) return bad("unexpected section " + std::string(s.name));
    for (const modfile::symbol& y : elf.symbols) {
        // Local and undefined symbols are free; only what the module defines globally is
        // restricted.
        if (y.bind == modfile::stb_local || y.shndx == modfile::shn_undef) continue;
        if (y.name != "__this_module" && y.name != "init_module" && y.name != "cleanup_module")
            return bad("defined global symbol " + std::string(y.name) + " besides the entries");
    }
    int rec = elf.find_section(".gnu.linkonce.this_module");
    int sym = elf.find_symbol("__this_module");
    if (rec < 0 || sym < 0) return bad("no module record");
    const modfile::section& rs = elf.sections[rec];
    const modfile::symbol& ry = elf.symbols[sym];
    if (rs.size != record_size || ry.size != record_size || ry.value != 0 || ry.shndx != rec ||
        rs.align != 32)
        return bad("module record is not 328 bytes, 32-byte aligned, alone in its section");
    std::string_view record = elf.bytes(rs, bytes);
    // Compares the name with its terminator, so "abc" does not match a record naming "abcd".
    if (record.substr(record_name_at, name.size() + 1) !=
        std::string_view(name.c_str(), name.size() + 1))
        return bad("module record name is not \"" + name + "\"");
    // Without a cleanup_module symbol no exit relocation is needed; with one, a relocation to it
    // at byte 320 is required.
    bool init_ok = false, exit_ok = elf.find_symbol("cleanup_module") < 0;
    for (const modfile::rel_section& r : elf.relocations) {
        if (r.target != uint32_t(rec)) continue;
        for (const modfile::relocation& e : r.entries) {
            std::string_view to = elf.symbols[e.symbol].name;
            // Each relocation of the record must be absolute, and it may only target the init or
            // exit slot with the matching symbol.
            if (e.type != modfile::r_386_32) return bad("module record has a relative relocation");
            if (e.offset == record_init_at && to == "init_module")
                init_ok = true;
            else if (e.offset == record_exit_at && to == "cleanup_module")
                exit_ok = true;
            else
                return bad("module record relocation at " + std::to_string(e.offset) + " to " +
                           std::string(to));
        }
    }
    if (!init_ok || !exit_ok)
        return bad("module record entries are not relocated to init_module and cleanup_module");
    for (const char* entry : {"init_module", "cleanup_module"}) {
        int e = elf.find_symbol(entry);
        if (e < 0) continue;
        const modfile::symbol& y = elf.symbols[e];
        if (y.type != modfile::stt_func || y.size == 0)
            return bad(std::string(entry) + " is not a function with a size");
    }
    for (const modfile::rel_section& r : elf.relocations)
        for (const modfile::relocation& e : r.entries) {
            const modfile::symbol& y = elf.symbols[e.symbol];
            // Such relocations remain until rebase_local_relocations has run on the object.
            if (y.bind == modfile::stb_local && y.type != modfile::stt_section)
                return bad("relocation against local symbol " + std::string(y.name) +
                           " instead of its section");
        }
    const std::string_view* magic = elf.info("vermagic");
    if (!magic || *magic != vermagic) return bad("vermagic is not \"" + vermagic + "\"");
    if (elf.modinfo.back().key != "vermagic") return bad("vermagic is not the last .modinfo entry");
    if (elf.find_section(".note.gnu.build-id") < 0) return bad("no build-id note");
    return true;
}

// Signs the entire input file. The key must be a 4096-bit RSA PEM private key. The certificate may
// be PEM or DER and must match the key; it supplies the signer as "organisation: common name" and
// its raw subject key identifier bytes as the key id.
bool sign_module(const std::string& input, const std::string& key, const std::string& cert,
                 const std::string& output, std::string& error) {
    std::string elf_bytes, key_bytes, cert_bytes;
    modfile::elf_object elf;
    if (!load_object(input, elf_bytes, elf, error) || !read_file(key, key_bytes, error) ||
        !read_file(cert, cert_bytes, error))
        return false;
    modfile::signature_trailer t;
    // Any status other than absent, including an unreadable trailer, stops a second signing.
    if (modfile::read_trailer(elf_bytes, t, error) != modfile::trailer_status::absent) {
        error = input + ": already carries a signature trailer";
        return false;
    }

    std::unique_ptr<BIO, decltype(&BIO_free)> kb(
        BIO_new_mem_buf(key_bytes.data(), int(key_bytes.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!pkey) {
        error = key + ": not a PEM private key (" + openssl_error() + ")";
        return false;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> cb(
        BIO_new_mem_buf(cert_bytes.data(), int(cert_bytes.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
    // Not PEM, so the same bytes are tried as DER.
    if (!x509) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(cert_bytes.data());
        x509.reset(d2i_X509(nullptr, &p, long(cert_bytes.size())));
    }
    if (!x509) {
        error = cert + ": not an X.509 certificate";
        return false;
    }
    if (EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pkey.get()) != 4096) {
        error = key + ": not a 4096-bit RSA key";
        return false;
    }
    if (X509_check_private_key(x509.get(), pkey.get()) != 1) {
        error = cert + ": does not match the key " + key;
        return false;
    }
    X509_NAME* subject = X509_get_subject_name(x509.get());
    char org[256] = {}, common[256] = {};
    if (X509_NAME_get_text_by_NID(subject, NID_organizationName, org, sizeof org) <= 0 ||
        X509_NAME_get_text_by_NID(subject, NID_commonName, common, sizeof common) <= 0) {
        error = cert + ": subject lacks organisation or common name";
        return false;
    }
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x509.get());
    if (!ski) {
        error = cert + ": no subject key identifier";
        return false;
    }
    std::string signer = std::string(org) + ": " + common;
    std::string key_id(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)),
                       size_t(ASN1_STRING_length(ski)));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t sig_len = 0;
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx belongs to ctx and is freed with it. The first DigestSign call, made without an output
    // buffer, only reports the largest possible signature length.
    if (EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, pkey.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &sig_len,
                       reinterpret_cast<const unsigned char*>(elf_bytes.data()),
                       elf_bytes.size()) != 1) {
        error = input + ": signing failed (" + openssl_error() + ")";
        return false;
    }
    std::string signature(sig_len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &sig_len,
                       reinterpret_cast<const unsigned char*>(elf_bytes.data()),
                       elf_bytes.size()) != 1) {
        error = input + ": signing failed (" + openssl_error() + ")";
        return false;
    }
    // The second call stores the actual length, which may be smaller.
    signature.resize(sig_len);
    // The trailer follows the signed bytes, so the signature covers everything before it.
    std::string out = elf_bytes;
    if (!modfile::append_trailer(out, signer, key_id, signature, error)) {
        error = input + ": " + error;
        return false;
    }
    return write_file(output, out, error);
}

}  // namespace modsign
