/*
 * Builds fixtures that hold absolute 32-bit addresses: a packed pointer table at unaligned
 * offsets, four addresses produced by assembly code, and a bulk table. check_relocations compares
 * each one with its target's run address plus kernel_virtual_offset. Fields are read byte by byte
 * and tallied into checked and ok, and only the first mismatch is kept. The bulk blob's CRC-32 is
 * checked separately.
 */
#include "reloc_check.h"

#include <stddef.h>

#include "crc32.h"
#include "entry_state.h"

extern "C" {
void kernel_entry();
void code_reloc_target();
extern uint8_t code_reloc_data[];
void code_absolute_addresses(uint32_t* out);

// The bulk table (bulk_none.S, or generated for the large kernel): bulk_count fields at
// bulk_fields + bulk_index[2i], each holding bulk_blob + bulk_index[2i + 1].
extern const uint32_t bulk_count;
extern const uint32_t bulk_index[];
extern uint8_t bulk_fields[];
extern const uint8_t bulk_blob[];
extern const uint32_t bulk_blob_size;
extern const uint32_t bulk_blob_crc32;
}

// Targets in each kind of section, and a table of pointers to them, aligned and unaligned.
uint32_t fixture_data_target[4] = {5, 6, 7, 8};
uint8_t fixture_bss_target[64];
const uint32_t fixture_rodata_target[4] = {1, 2, 3, 4};
const char fixture_string[] = "relocated string";

// Packing puts the pointers at the odd offsets pinned below, with 0xa5 bytes in the gaps. The self
// field points back into this table at pad_b[1], offset 0x0a.
struct __attribute__((packed)) pointer_fixture {
    void (*text)();  // 0x00
    uint8_t pad_a;
    const void* data;  // 0x05
    uint8_t pad_b[2];
    const void* bss;     // 0x0b
    const void* rodata;  // 0x0f
    uint8_t pad_c;
    const char* string;  // 0x14
    const void* self;    // 0x18
    void (*entry)();     // 0x1c
    uint8_t pad_d[3];
    const void* code_data;  // 0x23
};
static_assert(offsetof(pointer_fixture, data) == 0x05);
static_assert(offsetof(pointer_fixture, bss) == 0x0b);
static_assert(offsetof(pointer_fixture, rodata) == 0x0f);
static_assert(offsetof(pointer_fixture, string) == 0x14);
static_assert(offsetof(pointer_fixture, code_data) == 0x23);

pointer_fixture relocated_pointers = {
    code_reloc_target,
    0xa5,
    &fixture_data_target[2],
    {0xa5, 0xa5},
    &fixture_bss_target[7],
    &fixture_rodata_target[1],
    0xa5,
    fixture_string,
    &relocated_pointers.pad_b[1],
    kernel_entry,
    {0xa5, 0xa5, 0xa5},
    code_reloc_data + 30,
};

namespace {

uint32_t address_of(const volatile void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Byte loads because the fields are unaligned, assembled little-endian. p[3] is widened before the
// shift so that bit 31 never lands in a signed int.
uint32_t load_u32(const volatile uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Only the first mismatch is kept, detected by first_bad_field still being 0. Later mismatches
// only leave ok below checked.
void expect(reloc_result& r, const volatile uint8_t* field, uint32_t target_physical) {
    uint32_t value = load_u32(field);
    uint32_t expected = target_physical + kernel_virtual_offset;
    r.checked++;
    if (value == expected) {
        r.ok++;
    } else if (!r.first_bad_field) {
        r.first_bad_field = address_of(field);
        r.first_bad_value = value;
        r.first_bad_expected = expected;
    }
}

}  // namespace

reloc_result check_relocations() {
    reloc_result r{};
    // Read the table through memory: it must not be folded into the initialiser's constants.
    const volatile uint8_t* t = reinterpret_cast<volatile uint8_t*>(&relocated_pointers);
    // The empty asm marks t as changed in an unknown way, so each field must be loaded from memory
    // rather than taken from the initialiser.
    asm volatile("" : "+r"(t) : : "memory");
    expect(r, t + offsetof(pointer_fixture, text),
           address_of(reinterpret_cast<void*>(code_reloc_target)));
    expect(r, t + offsetof(pointer_fixture, data), address_of(&fixture_data_target[2]));
    expect(r, t + offsetof(pointer_fixture, bss), address_of(&fixture_bss_target[7]));
    expect(r, t + offsetof(pointer_fixture, rodata), address_of(&fixture_rodata_target[1]));
    expect(r, t + offsetof(pointer_fixture, string), address_of(fixture_string));
    expect(r, t + offsetof(pointer_fixture, self), address_of(&relocated_pointers.pad_b[1]));
    expect(r, t + offsetof(pointer_fixture, entry),
           address_of(reinterpret_cast<void*>(kernel_entry)));
    expect(r, t + offsetof(pointer_fixture, code_data), address_of(code_reloc_data + 30));

    uint32_t code[4];
    // code_absolute_addresses fills four values. They are expected in this order:
    // code_reloc_target, code_reloc_data + 3, kernel_entry, code_reloc_data + 0x11.
    code_absolute_addresses(code);
    const uint32_t code_expected[4] = {
        address_of(reinterpret_cast<void*>(code_reloc_target)),
        address_of(code_reloc_data + 3),
        address_of(reinterpret_cast<void*>(kernel_entry)),
        address_of(code_reloc_data + 0x11),
    };
    for (unsigned i = 0; i < 4; i++)
        expect(r, reinterpret_cast<const uint8_t*>(&code[i]), code_expected[i]);

    r.bulk_count = bulk_count;
    // Pair i gives a field's offset in bulk_fields and its target's offset in bulk_blob. A
    // bulk_count of 0 leaves only the twelve fixed checks.
    for (uint32_t i = 0; i < bulk_count; i++)
        expect(r, bulk_fields + bulk_index[2 * i], address_of(bulk_blob) + bulk_index[2 * i + 1]);
    // The fields only point into the blob, so its contents are proven by the CRC instead.
    r.bulk_blob_ok = crc32_update(0, bulk_blob, bulk_blob_size) == bulk_blob_crc32;
    return r;
}
