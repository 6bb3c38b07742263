/*
 * Checks 32-bit relocatable ELF module files and reads or writes a signature trailer after their
 * bytes. The trailer is laid out as the signer name, the key identifier, a big-endian 16-bit count
 * with the signature, an info record and then signature_marker; read_trailer takes apart exactly
 * what append_trailer writes. parse opens the bytes with the elf32 reader, and check_object
 * enforces the module rules. check_object collects sections, symbols, REL relocations and .modinfo
 * key=value pairs into elf_object. Those results are string views into the caller's buffer, so the
 * buffer must outlive them.
 */
#include "module_file.h"

namespace modfile {
namespace {

// Big-endian: the first byte is the most significant.
uint32_t be32(std::string_view b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}

// [offset, offset + size) lies inside a buffer of `total` bytes, without overflow.
bool inside(uint64_t offset, uint64_t size, uint64_t total) {
    // Subtracting instead of computing offset + size avoids wraparound. For example, offset 10
    // with total 8 fails the first test, and offset 4 with size 4 and total 8 passes.
    return offset <= total && size <= total - offset;
}

// Stores the message and returns -8, the error value parse gives back.
int fail(std::string& error, std::string text) {
    error = std::move(text);
    return -8;
}

}  // namespace

// Returns absent when the file does not end with signature_marker. It returns malformed with a
// message when the lengths don't fit together, and fills `out` only on ok.
trailer_status read_trailer(std::string_view file, signature_trailer& out, std::string& error) {
    const size_t tail = signature_marker.size() + signature_info_size;
    if (file.size() < signature_marker.size() ||
        file.substr(file.size() - signature_marker.size()) != signature_marker)
        return trailer_status::absent;
    if (file.size() < tail) {
        error = "signature trailer shorter than its info record";
        return trailer_status::malformed;
    }
    // The info record sits just before the marker.
    size_t info = file.size() - tail;
    uint8_t signer_len = uint8_t(file[info + 3]);
    uint8_t key_id_len = uint8_t(file[info + 4]);
    uint32_t sig_len = be32(file, info + 8);
    if (file[info + 5] || file[info + 6] || file[info + 7]) {
        error = "signature info record has nonzero padding";
        return trailer_status::malformed;
    }
    // The sum is taken in 64 bits so that 255 + 255 + 0xffffffff cannot wrap.
    uint64_t body = uint64_t(signer_len) + key_id_len + sig_len;
    if (body > info) {
        error = "signature trailer lengths exceed the file";
        return trailer_status::malformed;
    }
    // The signature field includes its 2-byte count, so it can't be shorter than 2 bytes.
    if (sig_len < 2) {
        error = "signature field shorter than its length count";
        return trailer_status::malformed;
    }
    size_t start = info - size_t(body);
    size_t sig_at = start + signer_len + key_id_len;
    uint16_t count = uint16_t(uint8_t(file[sig_at]) << 8 | uint8_t(file[sig_at + 1]));
    // For example, a 256-byte signature has sig_len 258 and count bytes 0x01 0x00.
    if (count != sig_len - 2) {
        error = "signature byte count " + std::to_string(count) + " does not match its field (" +
                std::to_string(sig_len - 2) + ")";
        return trailer_status::malformed;
    }
    // Everything before the signer name is the ELF file.
    out.elf_size = start;
    out.algorithm = uint8_t(file[info]);
    out.hash = uint8_t(file[info + 1]);
    out.key_id_type = uint8_t(file[info + 2]);
    // These views point into `file`.
    out.signer = file.substr(start, signer_len);
    out.key_id = file.substr(start + signer_len, key_id_len);
    out.signature = file.substr(sig_at + 2, count);
    return trailer_status::ok;
}

// The checks run before anything is appended, so a failure leaves `out` unchanged. The limits
// match the one-byte name lengths and the 16-bit count. The algorithm, hash and key-id type are
// always RSA, SHA-256 and X.509.
bool append_trailer(std::string& out, std::string_view signer, std::string_view key_id,
                    std::string_view signature, std::string& error) {
    if (signer.size() > 255 || key_id.size() > 255 || signature.size() > 0xffff) {
        error = "signer name, key identifier or signature too long for the trailer";
        return false;
    }
    // The 2 counts the big-endian length that comes before the signature.
    uint32_t sig_len = uint32_t(signature.size() + 2);
    out.append(signer);
    out.append(key_id);
    out.push_back(char(signature.size() >> 8));
    out.push_back(char(signature.size() & 0xff));
    out.append(signature);
    // clang-format off
    const char info[signature_info_size] = {
        char(algorithm_rsa), char(hash_sha256), char(key_id_x509), char(signer.size()),
        char(key_id.size()), 0, 0, 0,
        char(sig_len >> 24), char(sig_len >> 16), char(sig_len >> 8), char(sig_len)};
    // clang-format on
    out.append(info, sizeof info);
    out.append(signature_marker);
    return true;
}

// Returns the index of the first section with this name, or -1.
int elf_object::find_section(std::string_view name) const {
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].name == name) return int(i);
    return -1;
}

// The search starts at 1 because symbol 0 of an ELF symbol table is the null entry.
int elf_object::find_symbol(std::string_view name) const {
    for (size_t i = 1; i < symbols.size(); ++i)
        if (symbols[i].name == name) return int(i);
    return -1;
}

// Returns the first match. The pointer refers into `modinfo` and is valid only while that vector
// stays unchanged.
const std::string_view* elf_object::info(std::string_view key) const {
    for (const modinfo_entry& e : modinfo)
        if (e.key == key) return &e.value;
    return nullptr;
}

namespace {

// The checks of parse() on a file the shared reader has opened; the reader's own refusals
// come out of it as elf32::error.
int check_object(const elf32::file& f, std::string_view elf, elf_object& out, std::string& error) {
    const elf32::file_header& h = f.header();
    if (h.ident_version != 1) return fail(error, "not a 32-bit little-endian ELF version 1 file");
    if (h.osabi != 0) return fail(error, "OS/ABI is not System V");
    if (h.type != elf32::et_rel) return fail(error, "not a relocatable object");
    if (h.version != 1) return fail(error, "ELF version is not 1");
    if (h.phnum != 0) return fail(error, "relocatable object has program headers");
    // Counts of shn_loreserve or more would need extended section numbering, which is refused.
    if (h.shnum == 0 || h.shnum >= shn_loreserve)
        return fail(error, "unsupported section count " + std::to_string(h.shnum));
    if (h.shstrndx == shn_undef) return fail(error, "section name table is not a string table");
    out.sections = f.sections();
    // An alignment of 0 or 1 means no constraint. Any other alignment must be a power of two of at
    // most 4096.
    for (uint32_t i = 0; i < h.shnum; ++i) {
        const section& s = out.sections[i];
        if (s.align > 1 && (s.align & (s.align - 1)))
            return fail(error, "section " + std::to_string(i) + " alignment is not a power of two");
        if (s.align > 4096)
            return fail(error, "section " + std::to_string(i) + " alignment above 4096");
    }

    // Symbol table: exactly one, with its string table.
    for (uint32_t i = 0; i < h.shnum; ++i) {
        const section& s = out.sections[i];
        // Dynamic-linking sections and RELA sections are refused, so only REL relocations reach
        // the loop below.
        if (s.type == sht_dynsym || s.type == sht_gnu_versym || s.type == sht_gnu_verneed ||
            s.type == sht_gnu_verdef)
            return fail(error, "section " + std::string(s.name) + " does not belong in a module");
        if (s.type == sht_rela)
            return fail(error, "section " + std::string(s.name) + " holds RELA relocations");
        if (s.type != sht_symtab) continue;
        // An index of 0 can mean "none" here because section 0 is the ELF null section, never a
        // symbol table.
        if (out.symtab_index) return fail(error, "more than one symbol table");
        out.symtab_index = i;
    }
    if (!out.symtab_index) return fail(error, "no symbol table");
    if (out.sections[out.symtab_index].size == 0) return fail(error, "symbol table is empty");
    out.symbols = f.symbols(out.symtab_index);
    const uint32_t nsyms = uint32_t(out.symbols.size());
    for (uint32_t i = 0; i < nsyms; ++i) {
        const symbol& y = out.symbols[i];
        // The reserved indices shn_abs and shn_common are allowed above the section count.
        if (y.shndx >= h.shnum && y.shndx != shn_abs && y.shndx != shn_common)
            return fail(error, "symbol " + std::to_string(i) + " section index out of range");
        // A value equal to the section size still passes, because inside(value, 0, size) accepts
        // the section's end.
        if (y.shndx != shn_undef && y.shndx < h.shnum && y.type != stt_section &&
            out.sections[y.shndx].type != sht_nobits &&
            !inside(y.value, 0, out.sections[y.shndx].size))
            return fail(error, "symbol " + std::string(y.name) + " lies outside its section");
    }

    for (uint32_t i = 0; i < h.shnum; ++i) {
        const section& s = out.sections[i];
        if (s.type != sht_rel) continue;
        if (s.link != out.symtab_index)
            return fail(error, "section " + std::string(s.name) + " does not use the symbol table");
        // Section 0 is the null section, so it can't be a target.
        if (s.info == 0 || s.info >= h.shnum)
            return fail(error, "section " + std::string(s.name) + " patches no valid section");
        const section& target = out.sections[s.info];
        if (target.type == sht_nobits || target.type == sht_rel || target.type == sht_null)
            return fail(error,
                        "section " + std::string(s.name) + " patches a section without bytes");
        rel_section rs{i, s.info, f.relocations(i)};
        // For example, a target of 8 bytes accepts offset 4 but refuses offset 5, since the 4-byte
        // patch would end at 9.
        for (const relocation& r : rs.entries) {
            if (r.type != r_386_32 && r.type != r_386_pc32)
                return fail(error, "section " + std::string(s.name) + " has relocation type " +
                                       std::to_string(r.type) + " (only 1 and 2 are allowed)");
            if (r.symbol == 0 || r.symbol >= nsyms)
                return fail(error, "section " + std::string(s.name) + " names symbol " +
                                       std::to_string(r.symbol) + " out of range");
            if (!inside(r.offset, 4, target.size))
                return fail(error, "section " + std::string(s.name) + " patches outside " +
                                       std::string(target.name));
        }
        out.relocations.push_back(std::move(rs));
    }

    int mi = out.find_section(".modinfo");
    if (mi >= 0) {
        const section& s = out.sections[mi];
        if (s.type != sht_progbits) return fail(error, ".modinfo has no file bytes");
        std::string_view info = elf.substr(s.offset, s.size);
        // The trailing NUL guarantees that the find below always finds one, so `end` is never
        // npos.
        if (!info.empty() && info.back() != '\0')
            return fail(error, ".modinfo does not end with a NUL");
        size_t at = 0;
        while (at < info.size()) {
            // Runs of NUL bytes between entries are skipped.
            if (info[at] == '\0') {
                ++at;
                continue;
            }
            size_t end = info.find('\0', at);
            std::string_view entry = info.substr(at, end - at);
            size_t eq = entry.find('=');
            // A key must have at least one character, while an empty value such as "key=" is
            // accepted.
            if (eq == std::string_view::npos || eq == 0)
                return fail(error,
                            ".modinfo entry \"" + std::string(entry) + "\" is not key=value");
            out.modinfo.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
            at = end + 1;
        }
    }
    return 0;
}

}  // namespace

int parse(std::string_view elf, elf_object& out, std::string& error) {
    // Nothing from an earlier parse remains. After a failure, `out` can still hold what was
    // collected before the failing check.
    out = elf_object();
    try {
        // The reader only views `elf`, so the views in `out` point into it.
        const elf32::file f("", elf);
        return check_object(f, elf, out, error);
    } catch (const elf32::error& e) {
        // The reader's refusals also return -8, with the reader's message.
        return fail(error, e.what());
    }
}

}  // namespace modfile
