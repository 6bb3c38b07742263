/*
 * Parses an i386, 32-bit, little-endian ELF image held in memory into its program-header entries
 * and the defined symbols of every symbol table, kept in separate global and local maps. parse
 * checks the identification bytes and machine, then checks that each table lies inside the file
 * before reading it. Any malformed header or table throws a join_error that carries the file's
 * name. symbol and require_symbol then look names up in the parsed maps.
 */
#include "elf32_reader.h"

#include "join_error.h"
#include "le_bytes.h"


namespace image {
namespace {

// These are the minimum entry sizes. A smaller stated entry size is refused, and a larger one is
// stepped at its stated stride.
constexpr uint32_t ehdr_size = 52;
constexpr uint32_t phdr_size = 32;
constexpr uint32_t shdr_size = 40;
constexpr uint32_t sym_size = 16;
constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_strtab = 3;
constexpr uint16_t em_386 = 3;
constexpr uint8_t stb_local = 0;
constexpr uint16_t shn_undef = 0;

// True when [offset, offset + count * size) lies inside a file of `file_size` bytes.
bool table_fits(uint64_t offset, uint64_t count, uint64_t size, uint64_t file_size) {
    // Testing offset first keeps file_size - offset from wrapping. The product is taken in 64
    // bits, so it cannot wrap for these 32-bit inputs. Example: offset 100, three entries of 32
    // bytes, file of 200 bytes: 96 <= 100, so the table fits.
    return offset <= file_size && count * size <= file_size - offset;
}

}  // namespace

elf32_file elf32_file::parse(std::string name, const std::vector<uint8_t>& bytes) {
    elf32_file f;
    f.name_ = std::move(name);
    auto fail = [&](const std::string& what) { throw join_error(f.name_, what); };
    const uint8_t* b = bytes.data();
    const uint64_t size = bytes.size();

    if (size < ehdr_size || b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F')
        fail("not an ELF file");
    // Byte 4 is the class (1 for 32-bit) and byte 5 the data encoding (1 for little-endian).
    if (b[4] != 1 || b[5] != 1)
        fail("not a 32-bit little-endian ELF file");
    if (get_le16(b + 18) != em_386)
        fail("ELF machine " + std::to_string(get_le16(b + 18)) + " is not i386");

    const uint32_t phoff = get_le32(b + 28);
    const uint32_t shoff = get_le32(b + 32);
    const uint16_t phentsize = get_le16(b + 42);
    const uint16_t phnum = get_le16(b + 44);
    const uint16_t shentsize = get_le16(b + 46);
    const uint16_t shnum = get_le16(b + 48);

    if (phnum != 0) {
        if (phentsize < phdr_size)
            fail("program header entries of " + std::to_string(phentsize) + " bytes");
        if (!table_fits(phoff, phnum, phentsize, size))
            fail("program header table at " + hex(phoff) + " runs past the end of the file");
        for (uint32_t i = 0; i < phnum; ++i) {
            // Only the first six 32-bit words of each entry are read, whatever the stated entry
            // size.
            const uint8_t* p = b + phoff + uint64_t(i) * phentsize;
            f.segments_.push_back({get_le32(p), get_le32(p + 4), get_le32(p + 8),
                                   get_le32(p + 12), get_le32(p + 16), get_le32(p + 20)});
        }
    }

    // A file without section headers has no symbols, so only its segments are returned.
    if (shnum == 0)
        return f;
    if (shentsize < shdr_size)
        fail("section header entries of " + std::to_string(shentsize) + " bytes");
    if (!table_fits(shoff, shnum, shentsize, size))
        fail("section header table at " + hex(shoff) + " runs past the end of the file");
    auto section = [&](uint32_t i) { return b + shoff + uint64_t(i) * shentsize; };

    // Every symbol table section is read. The type is at +4, offset at +16, size at +20, and the
    // linked string table's index at +24.
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint8_t* sh = section(i);
        if (get_le32(sh + 4) != sht_symtab)
            continue;
        const uint32_t sym_off = get_le32(sh + 16);
        const uint32_t sym_bytes = get_le32(sh + 20);
        const uint32_t link = get_le32(sh + 24);
        if (!table_fits(sym_off, 1, sym_bytes, size))
            fail("symbol table runs past the end of the file");
        // The link must name a section inside the header table, and that section must be a string
        // table.
        if (link >= shnum || get_le32(section(link) + 4) != sht_strtab)
            fail("symbol table without a string table");
        const uint32_t str_off = get_le32(section(link) + 16);
        const uint32_t str_bytes = get_le32(section(link) + 20);
        if (!table_fits(str_off, 1, str_bytes, size))
            fail("string table runs past the end of the file");

        // A trailing partial entry is ignored. With 40 bytes, entries are read at 0 and 16, and 32
        // + 16 > 40 stops the loop.
        for (uint32_t s = 0; s + sym_size <= sym_bytes; s += sym_size) {
            const uint8_t* sym = b + sym_off + s;
            const uint32_t name_at = get_le32(sym);
            const uint32_t value = get_le32(sym + 4);
            const uint8_t binding = sym[12] >> 4;
            const uint16_t shndx = get_le16(sym + 14);
            // Undefined symbols and nameless ones, such as the null entry at index 0, are skipped.
            if (shndx == shn_undef || name_at == 0)
                continue;
            if (name_at >= str_bytes)
                fail("symbol name outside the string table");
            const char* start = reinterpret_cast<const char*>(b + str_off + name_at);
            // The view ends at the string table's end, so a name with no NUL fails here instead of
            // being read past the table.
            std::string_view rest(start, str_bytes - name_at);
            const size_t nul = rest.find('\0');
            if (nul == std::string_view::npos)
                fail("symbol name without its terminating NUL");
            std::string sym_name(rest.substr(0, nul));
            auto& table = binding == stb_local ? f.locals_ : f.globals_;
            table.emplace(std::move(sym_name), value);
        }
    }
    return f;
}

// Globals are searched first, so a global hides a local of the same name.
std::optional<uint32_t> elf32_file::symbol(std::string_view sym) const {
    if (auto it = globals_.find(sym); it != globals_.end())
        return it->second;
    if (auto it = locals_.find(sym); it != locals_.end())
        return it->second;
    return std::nullopt;
}

uint32_t elf32_file::require_symbol(std::string_view sym) const {
    auto v = symbol(sym);
    if (!v)
        throw join_error(name_, "symbol " + std::string(sym) + " is not defined");
    return *v;
}

}  // namespace image
