/*
 * Parses a little-endian ELF32 i386 image held in memory into a file header, a segment list and a
 * section list, checking every offset against the buffer before it reads there. Construction runs
 * parse once. It fills header_, segments_ and sections_ in that order, then resolves section
 * names, so later messages can name sections through describe. symbols, relocations and contents
 * decode tables on demand from the same byte span. Every failure goes through fail, which throws
 * error tagged with the file's name. Names and contents are views into bytes_, never copies.
 */
#include "elf32.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "le_bytes.h"

namespace elf32 {
namespace {

// [offset, offset + size) lies inside `total` bytes, without overflow.
bool inside(uint64_t offset, uint64_t size, uint64_t total) {
    // Comparing size against total - offset only after offset <= total keeps the subtraction from
    // wrapping and forms no sum. For example, offset 100, size 20 and total 110 give 20 > 10, so
    // the range is rejected.
    return offset <= total && size <= total - offset;
}

std::string hex(uint64_t v) {
    // 24 bytes hold "0x", at most 16 hex digits of a 64-bit value, and the NUL.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string_view as_chars(std::span<const uint8_t> bytes) {
    // Reinterprets the bytes as characters without copying, so string tables can be searched with
    // string_view::find.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// outside means the offset is past the table. unterminated means no NUL follows before the table
// ends. Callers turn each into its own message.
enum class name_status { ok, outside, unterminated };

// The NUL-terminated string at `at` in `table`.
name_status string_at(std::string_view table, uint32_t at, std::string_view& out) {
    // An offset equal to the size is outside too, since no byte, not even a NUL, lies there.
    if (at >= table.size()) return name_status::outside;
    const size_t end = table.find('\0', at);
    if (end == std::string_view::npos) return name_status::unterminated;
    // The view excludes the NUL, so an offset that points at a NUL yields an empty name.
    out = table.substr(at, end - at);
    return name_status::ok;
}

}  // namespace

file::file(std::string name, std::span<const uint8_t> bytes)
    : name_(std::move(name)), bytes_(bytes) {
    // parse runs inside the constructor, so an object exists only for a file that passed every
    // check; otherwise construction throws error.
    parse();
}

file::file(std::string name, std::string_view bytes)
    : file(std::move(name),
           std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
}

file::file(std::string name, std::vector<uint8_t>&& bytes)
    : name_(std::move(name)),
      owned_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))),
      bytes_(*owned_) {
    parse();
}

void file::fail(const std::string& what) const { throw error(name_, what); }

std::string file::describe(uint32_t index) const {
    // index must be below sections_.size(). The name is empty until parse has resolved names, or
    // when the file has no name table.
    const section& s = sections_[index];
    std::string out = "section " + std::to_string(index);
    if (!s.name.empty()) {
        out += ' ';
        out += s.name;
    }
    switch (s.type) {
        case sht_symtab:
            return out + " (symbol table)";
        case sht_strtab:
            return out + " (string table)";
        case sht_rel:
            return out + " (relocations)";
        default:
            return out;
    }
}

void file::parse() {
    const uint8_t* b = bytes_.data();
    const uint64_t size = bytes_.size();

    // The four-byte magic is tested before the full header size, so a short non-ELF file is
    // reported as not ELF rather than as a truncated header.
    if (size < 4 || std::memcmp(b,
                                "\x7f"
                                "ELF",
                                4) != 0)
        fail("not an ELF file");
    if (size < ehdr_size)
        fail("not an ELF file: shorter than the " + std::to_string(ehdr_size) + "-byte header");
    // Byte 4 is the class (1 = 32-bit) and byte 5 the data encoding (1 = little-endian).
    if (b[4] != 1 || b[5] != 1) fail("not a 32-bit little-endian ELF file");

    file_header& h = header_;
    h.ident_version = b[6];
    h.osabi = b[7];
    // The offsets 16 through 50 are the ELF32 header fields in layout order, all inside the 52
    // bytes checked above.
    h.type = get_le16(b + 16);
    h.machine = get_le16(b + 18);
    h.version = get_le32(b + 20);
    h.entry = get_le32(b + 24);
    h.phoff = get_le32(b + 28);
    h.shoff = get_le32(b + 32);
    h.flags = get_le32(b + 36);
    h.ehsize = get_le16(b + 40);
    h.phentsize = get_le16(b + 42);
    h.phnum = get_le16(b + 44);
    h.shentsize = get_le16(b + 46);
    h.shnum = get_le16(b + 48);
    h.shstrndx = get_le16(b + 50);
    if (h.machine != em_386) fail("ELF machine " + std::to_string(h.machine) + " is not i386");

    if (h.phnum != 0) {
        if (h.phentsize != phdr_size)
            fail("program header entries of " + std::to_string(h.phentsize) + " bytes, not " +
                 std::to_string(phdr_size));
        // The count is widened to 64 bits before multiplying. Once the whole table is inside the
        // file, every entry pointer below stays within bytes_.
        if (!inside(h.phoff, uint64_t(h.phnum) * phdr_size, size))
            fail("program header table at " + hex(h.phoff) + " runs past the end of the file");
        segments_.reserve(h.phnum);
        for (uint32_t i = 0; i < h.phnum; ++i) {
            const uint8_t* p = b + h.phoff + i * phdr_size;
            segments_.push_back({get_le32(p), get_le32(p + 4), get_le32(p + 8), get_le32(p + 12),
                                 get_le32(p + 16), get_le32(p + 20), get_le32(p + 24),
                                 get_le32(p + 28)});
        }
    }

    // With no section headers, shstrndx is never looked at and sections_ stays empty.
    if (h.shnum == 0) return;
    if (h.shentsize != shdr_size)
        fail("section header entries of " + std::to_string(h.shentsize) + " bytes, not " +
             std::to_string(shdr_size));
    if (!inside(h.shoff, uint64_t(h.shnum) * shdr_size, size))
        fail("section header table at " + hex(h.shoff) + " runs past the end of the file");
    sections_.reserve(h.shnum);
    for (uint32_t i = 0; i < h.shnum; ++i) {
        const uint8_t* p = b + h.shoff + i * shdr_size;
        // The name field at entry offset 0 is skipped here. The name starts empty and is filled
        // from the name table below.
        sections_.push_back({{},
                             get_le32(p + 4),
                             get_le32(p + 8),
                             get_le32(p + 12),
                             get_le32(p + 16),
                             get_le32(p + 20),
                             get_le32(p + 24),
                             get_le32(p + 28),
                             get_le32(p + 32),
                             get_le32(p + 36)});
    }

    // Names first, so that the bounds messages below can show them.
    if (h.shstrndx != shn_undef) {
        if (h.shstrndx >= h.shnum)
            fail("section name table index " + std::to_string(h.shstrndx) + " out of range");
        const section& names = sections_[h.shstrndx];
        if (names.type != sht_strtab) fail("section name table is not a string table");
        if (!inside(names.offset, names.size, size))
            fail("section name table lies outside the file");
        const std::string_view table = as_chars(bytes_.subspan(names.offset, names.size));
        for (uint32_t i = 0; i < h.shnum; ++i) {
            const uint32_t at = get_le32(b + h.shoff + i * shdr_size);
            // Section 0 with name offset 0 is left unnamed without a lookup, so its name is
            // accepted even when the name table is empty. Any other section with offset 0 gets the
            // table's first string.
            if (i == 0 && at == 0) continue;
            // fail never returns, so the error cases need no break.
            switch (string_at(table, at, sections_[i].name)) {
                case name_status::ok:
                    break;
                case name_status::outside:
                    fail("section " + std::to_string(i) +
                         " name lies outside the section name table");
                case name_status::unterminated:
                    fail("section " + std::to_string(i) + " name has no terminating NUL");
            }
        }
    }

    for (uint32_t i = 0; i < h.shnum; ++i) {
        const section& s = sections_[i];
        // NOBITS and NULL sections occupy no file bytes, so their offset and size are not checked.
        if (s.type != sht_nobits && s.type != sht_null && !inside(s.offset, s.size, size))
            fail(describe(i) + " lies outside the file");
    }
}

std::span<const uint8_t> file::contents(const section& s) const {
    if (s.type == sht_nobits || s.type == sht_null) return {};
    // Checked again because s may be any section value a caller passes, not only one from
    // sections_.
    if (!inside(s.offset, s.size, bytes_.size()))
        fail("section at " + hex(s.offset) + " lies outside the file");
    return bytes_.subspan(s.offset, s.size);
}

std::vector<symbol> file::symbols(uint32_t index) const {
    if (index >= sections_.size() || sections_[index].type != sht_symtab)
        fail("section " + std::to_string(index) + " is not a symbol table");
    const section& s = sections_[index];
    // Both entsize and a whole number of 16-byte entries are required; for example, size 48 with
    // entsize 16 gives three symbols.
    if (s.entsize != sym_size || s.size % sym_size != 0)
        fail(describe(index) + ": entries are not " + std::to_string(sym_size) + " bytes");
    if (s.link >= sections_.size() || sections_[s.link].type != sht_strtab)
        fail(describe(index) + " has no string table");
    // Both tables go through contents, which rechecks their bounds.
    const std::string_view strtab = as_chars(contents(sections_[s.link]));
    const std::span<const uint8_t> table = contents(s);

    // Sized up front so that symbol 0, the null entry, is included and each vector index equals
    // the symbol number that relocations refer to.
    std::vector<symbol> out(s.size / sym_size);
    for (uint32_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = table.data() + i * sym_size;
        symbol& y = out[i];
        const uint32_t name = get_le32(p);
        y.value = get_le32(p + 4);
        y.size = get_le32(p + 8);
        // st_info holds bind in the high nibble and type in the low nibble: 0x12 gives bind 1
        // (global) and type 2 (function). Byte 13 is not read.
        y.bind = p[12] >> 4;
        y.type = p[12] & 0xf;
        y.shndx = get_le16(p + 14);
        // Name offset 0 means no name, so y.name stays empty.
        if (name == 0) continue;
        switch (string_at(strtab, name, y.name)) {
            case name_status::ok:
                break;
            case name_status::outside:
                fail("symbol " + std::to_string(i) + " name lies outside the string table");
            case name_status::unterminated:
                fail("symbol " + std::to_string(i) + " name has no terminating NUL");
        }
    }
    return out;
}

std::vector<relocation> file::relocations(uint32_t index) const {
    if (index >= sections_.size() || sections_[index].type != sht_rel)
        fail("section " + std::to_string(index) + " is not a REL relocation section");
    const section& s = sections_[index];
    if (s.entsize != rel_size || s.size % rel_size != 0)
        fail(describe(index) + ": entries are not " + std::to_string(rel_size) + " bytes");
    const std::span<const uint8_t> table = contents(s);

    std::vector<relocation> out;
    out.reserve(s.size / rel_size);
    // size is a multiple of 8, so every step reads a whole entry.
    for (size_t at = 0; at < table.size(); at += rel_size) {
        const uint32_t info = get_le32(table.data() + at + 4);
        // info splits into the symbol index above bit 8 and the type in the low byte: 0x502 gives
        // symbol 5 and type 2 (r_386_pc32).
        out.push_back({get_le32(table.data() + at), info >> 8, uint8_t(info & 0xff)});
    }
    return out;
}

}  // namespace elf32
