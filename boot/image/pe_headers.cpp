#include "pe_headers.h"

#include "le_bytes.h"

#include <cstring>

namespace image {
namespace {

using elf32::put_le16;
using elf32::put_le32;

void write_section(uint8_t* row, const char* name, uint32_t virtual_size, uint32_t address,
                   uint32_t raw_size, uint32_t raw_pointer, uint32_t characteristics) {
    std::memset(row, 0, section_row_size);
    std::memcpy(row, name, std::strlen(name));  // 8-byte name, NUL-filled
    put_le32(row + 8, virtual_size);
    put_le32(row + 12, address);
    put_le32(row + 16, raw_size);
    put_le32(row + 20, raw_pointer);
    // 24-35: relocation and line-number pointers and counts, all zero.
    put_le32(row + 36, characteristics);
}

}  // namespace

void write_pe_headers(uint8_t* image, const image_layout& l) {
    put_le32(image + e_lfanew_offset, pe_header_offset);

    uint8_t* pe = image + pe_header_offset;
    std::memcpy(pe, "PE\0\0", 4);

    uint8_t* coff = image + coff_header_offset;
    put_le16(coff + 0, 0x014c);                 // Machine: i386
    put_le16(coff + 2, section_count);          // NumberOfSections
    put_le32(coff + 4, 0);                      // TimeDateStamp
    put_le32(coff + 8, 0);                      // PointerToSymbolTable
    put_le32(coff + 12, 1);                     // NumberOfSymbols
    put_le16(coff + 16, optional_header_size);  // SizeOfOptionalHeader
    put_le16(coff + 18, 0x0306);  // executable, line numbers and debug info stripped, 32-bit

    uint8_t* opt = image + optional_header_offset;
    std::memset(opt, 0, optional_header_size);
    put_le16(opt + 0, 0x010b);                     // Magic: PE32
    opt[2] = 2;                                    // MajorLinkerVersion
    opt[3] = 20;                                   // MinorLinkerVersion
    put_le32(opt + 4, l.file_size - sector_size);  // SizeOfCode
    put_le32(opt + 8, 0);                          // SizeOfInitializedData
    put_le32(opt + 12, l.bss_size);                // SizeOfUninitializedData
    put_le32(opt + 16, l.entry_point);             // AddressOfEntryPoint
    put_le32(opt + 20, sector_size);               // BaseOfCode
    put_le32(opt + 24, 0);                         // BaseOfData
    put_le32(opt + 28, 0);                         // ImageBase
    put_le32(opt + 32, l.kernel_alignment);        // SectionAlignment
    put_le32(opt + 36, pe_file_alignment);         // FileAlignment
    // 40-51: operating-system, image and subsystem versions; 52: Win32VersionValue; all 0.
    put_le32(opt + 56, l.init_size);         // SizeOfImage
    put_le32(opt + 60, pe_size_of_headers);  // SizeOfHeaders
    put_le32(opt + 64, 0);                   // CheckSum
    put_le16(opt + 68, 10);                  // Subsystem: EFI application
    put_le16(opt + 70, 0);                   // DllCharacteristics
    // 72-87: stack and heap reserve and commit; 88: LoaderFlags; all 0.
    put_le32(opt + 92, 6);  // NumberOfRvaAndSizes
    // 96-143: six data directories, all zero: no PE loader applies a relocation.

    uint8_t* rows = image + section_table_offset;
    const uint32_t setup_code = l.reloc_offset - sector_size;
    write_section(rows + 0 * section_row_size, ".setup", setup_code, sector_size, setup_code,
                  sector_size, section_code);
    write_section(rows + 1 * section_row_size, ".reloc", reloc_block_size, l.reloc_offset,
                  reloc_block_size, l.reloc_offset, section_reloc);
    write_section(rows + 2 * section_row_size, ".text", l.pm_length, l.pm_offset, l.pm_length,
                  l.pm_offset, section_code);
    write_section(rows + 3 * section_row_size, ".bss", l.bss_size, l.file_size, 0, 0, section_bss);
}

void write_reloc_block(uint8_t* image, const image_layout& l) {
    uint8_t* block = image + l.reloc_offset;
    std::memset(block, 0, reloc_block_size);
    put_le32(block + 0, l.reloc_offset + 10);  // page address: nothing reads it
    put_le32(block + 4, 10);                   // block size: header and one entry
    put_le16(block + 8, 0);                    // type 0: no operation
}

}  // namespace image
