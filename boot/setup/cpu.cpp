// The CPU level and feature check; see cpu.h.
#include "cpu.h"

#include "cmdline.h"
#include "console.h"
#include "format.h"
#include "machine.h"
#include "record.h"
#include "boot_string.h"

cpu_feature_state cpu_features;
const uint32_t cpu_required_words[cpu_feature_word_count] = {
    (1u << 0) | (1u << 6) | (1u << 8) | (1u << 15),  // fpu, pae, cx8, cmov
};
uint32_t cpu_missing_words[cpu_feature_word_count];

namespace {

// AC (bit 18) can be changed only on level 4 processors and later, so cpu_check uses whether it
// toggles to choose between level 3 and level 4.
constexpr uint32_t eflags_ac = 1u << 18;
// When ID toggles, the CPUID instruction exists; without it cpu_read_features stops after the
// coprocessor probe.
constexpr uint32_t eflags_id = 1u << 21;
constexpr uint32_t cr0_em = 1u << 2;
constexpr uint32_t cr0_ts = 1u << 3;
constexpr uint32_t ext_long_mode = 1u << 29;  // word 1
constexpr uint32_t feature_pae = 1u << 6;     // word 0
constexpr uint32_t feature_cx8 = 1u << 8;     // word 0

constexpr uint32_t msr_centaur_fcr = 0x1107;
constexpr uint32_t msr_transmeta_cpuid_mask = 0x80860004;

// Names of the features the check can miss: rows of word, bit and a NUL-terminated name,
// ascending by word then bit, ending in an empty row that sorts after every (word, bit).
const char cpu_feature_names[] =
    "\x00\x00"
    "fpu\0"
    "\x00\x06"
    "pae\0"
    "\x00\x08"
    "cx8\0"
    "\x00\x0f"
    "cmov\0"
    "\x0a\x1f"
    "";

// Five characters and a NUL: "i", one or two digits, "86". Every level cpu_check yields has at
// most two digits, except 64, which gets its own text.
char level_name[6];

// Compares 12 bytes with no terminator, because vendor_id holds none.
bool vendor_is(const char* id) { return !mem_differs(cpu_features.vendor_id, id, 12); }

void centaur_enable_cx8() {
    msr_write(msr_centaur_fcr, msr_read(msr_centaur_fcr) | 0x82);
    // Leaf 1 is not read again after the MSR write, so the cx8 bit is set in word 0 by hand.
    cpu_features.feature_words[0] |= feature_cx8;
}

// With every feature bit of the mask MSR open, leaf 1 reports what the processor really has;
// the mask is given back afterwards.
void transmeta_unmask_features() {
    // The whole 64-bit value is kept and written back at the end, so the mask is unchanged after
    // the probe.
    const uint64_t kept = msr_read(msr_transmeta_cpuid_mask);
    msr_write(msr_transmeta_cpuid_mask, (kept & 0xffffffff00000000ull) | 0xffffffffu);
    uint32_t a, b, c, d;
    cpu_cpuid(1, &a, &b, &c, &d);
    // Only word 0 is replaced with the unmasked EDX; word 4 keeps the ECX read under the mask.
    cpu_features.feature_words[0] = d;
    msr_write(msr_transmeta_cpuid_mask, kept);
}

bool forcepae_given() {
    const uint32_t cmdline = setup_record.hdr.cmd_line_ptr;
    // A command line at or above cmdline_limit is never read. Only a positive position counts,
    // since 0 means absent and -1 means address 0.
    return cmdline < cmdline_limit && cmdline_has_flag(cmdline, "forcepae") > 0;
}

void probe_coprocessor() {
    const uint32_t cr0 = cr0_read();
    // With EM or TS set, the probe's FPU instructions would not run on the coprocessor. CR0 is
    // written only when one of them is set.
    if (cr0 & (cr0_em | cr0_ts)) cr0_write(cr0 & ~(cr0_em | cr0_ts));
    // Both are preset to 0xffff, so stores that never happen leave values the test below rejects.
    uint16_t status = 0xffff, control = 0xffff;
    fpu_init_and_store(&status, &control);
    // This bit 0 holds only when CPUID leaf 1 is not read, because leaf 1 overwrites word 0 with
    // its EDX.
    if (status == 0 && (control & 0x103f) == 0x003f) cpu_features.feature_words[0] |= 1;
}

}  // namespace

int eflags_bit_toggles(uint32_t mask) {
    const uint32_t saved = eflags_read();
    eflags_write(saved ^ mask);
    const uint32_t changed = eflags_read();
    eflags_write(saved);
    // A bit that cannot change reads back as saved, so the result is 1 only when some bit of mask
    // really flipped.
    return ((changed ^ saved) & mask) != 0;
}

uint32_t cpu_missing_features() {
    uint32_t mask = 0;
    for (int i = 0; i < cpu_feature_word_count; ++i) {
        // For example, word 0 with fpu, pae and cmov but no cx8 gives 1 << 8 here and bit 0 in the
        // result.
        cpu_missing_words[i] = cpu_required_words[i] & ~cpu_features.feature_words[i];
        if (cpu_missing_words[i]) mask |= 1u << i;
    }
    return mask;
}

void cpu_read_features() {
    probe_coprocessor();
    if (!eflags_bit_toggles(eflags_id)) return;

    uint32_t* words = cpu_features.feature_words;
    uint32_t a, b, c, d;
    cpu_cpuid(0, &a, &b, &c, &d);
    __builtin_memcpy(cpu_features.vendor_id + 0, &b, 4);
    __builtin_memcpy(cpu_features.vendor_id + 4, &d, 4);
    __builtin_memcpy(cpu_features.vendor_id + 8, &c, 4);
    const uint32_t max_leaf = a;

    // A leaf-0 EAX above 0xffff is not taken as a leaf count, so leaf 1 is skipped and word 0
    // keeps the probe's result.
    if (max_leaf >= 1 && max_leaf <= 0xffff) {
        cpu_cpuid(1, &a, &b, &c, &d);
        words[4] = c;
        words[0] = d;
        // For example, EAX 0x000306a9 gives family 6, so level 6, and model 0xa + 0x30 = 0x3a.
        const int32_t family = (a >> 8) & 0xf;
        cpu_features.level = family;
        cpu_features.model = (a >> 4) & 0xf;
        if (family > 5) cpu_features.model += (a >> 12) & 0xf0;
    }

    cpu_cpuid(0x80000000, &a, &b, &c, &d);
    if (a >= 0x80000001 && a <= 0x8000ffff) {
        cpu_cpuid(0x80000001, &a, &b, &c, &d);
        words[6] = c;
        words[1] = d;
    }
}

int cpu_check(int32_t* level_out, int32_t* required_level_out, const uint32_t** missing_out) {
    // Words are cleared first, so a processor without CPUID keeps only what the probe sets, and a
    // second call starts fresh.
    for (int i = 0; i < cpu_feature_word_count; ++i) cpu_features.feature_words[i] = 0;
    cpu_features.level = 3;
    if (eflags_bit_toggles(eflags_ac)) cpu_features.level = 4;

    cpu_read_features();
    uint32_t mask = cpu_missing_features();
    // This runs after the missing mask is computed. Level 64 passes the final level test.
    if (cpu_features.feature_words[1] & ext_long_mode) cpu_features.level = cpu_level_long_mode;

    // Word 0 is the only word with required bits, so mask is 0 or 1, and 1 means anything is
    // missing.
    if (mask == 1) {
        const uint32_t m = cpu_missing_words[0];
        if (!(m & ~feature_cx8) && vendor_is("CentaurHauls") && cpu_features.model >= 6) {
            centaur_enable_cx8();
            mask = cpu_missing_features();
        } else if (vendor_is("GenuineTMx86")) {
            transmeta_unmask_features();
            mask = cpu_missing_features();
        } else if (!(m & ~feature_pae) && vendor_is("GenuineIntel") && cpu_features.level == 6 &&
                   (cpu_features.model == 9 || cpu_features.model == 13)) {
            if (forcepae_given()) {
                con_puts("WARNING: Forcing PAE in CPU flags\n");
                cpu_features.feature_words[0] |= feature_pae;
                mask = cpu_missing_features();
            } else {
                con_puts(
                    "WARNING: PAE disabled. Use parameter 'forcepae' to enable at your own "
                    "risk!\n");
            }
        }
    }

    if (level_out) *level_out = cpu_features.level;
    if (required_level_out) *required_level_out = cpu_required_level;
    // Callers test this pointer for null instead of the return value to learn whether features are
    // missing.
    if (missing_out) *missing_out = mask ? cpu_missing_words : nullptr;

    if (mask) return -1;
    // A missing feature refuses the processor whatever its level; otherwise the level must be
    // above 4.
    return cpu_features.level > 4 ? 0 : -1;
}

const char* cpu_level_name(int32_t level) {
    if (level == cpu_level_long_mode) return "x86-64";
    // For example, level 15 gives "i686" and level 5 gives "i586".
    fmt_to_buffer(level_name, "i%d86", level == 15 ? 6 : level);
    return level_name;
}

int cpu_validate() {
    int32_t level, required;
    const uint32_t* missing;
    cpu_check(&level, &required, &missing);

    // For example, level 4 against required 5 prints "an i586 CPU, but only detected an i486 CPU."
    // and stops before the feature list.
    if (level < required) {
        fmt_print("This kernel requires an %s CPU, ", cpu_level_name(required));
        fmt_print("but only detected an %s CPU.\n", cpu_level_name(level));
        return -1;
    }
    if (!missing) return 0;

    con_puts("This kernel requires the following features not present on the CPU:\n");
    // The cursor walks the name table once, in step with (i, j), which both ascend.
    const char* row = cpu_feature_names;
    for (int i = 0; i < cpu_feature_word_count; ++i) {
        for (int j = 0; j < 32; ++j) {
            // The cursor rests on the first row not below (i, j); the end row is never passed.
            const int row_word = static_cast<uint8_t>(row[0]);
            const int row_bit = static_cast<uint8_t>(row[1]);
            const char* name = row + 2;
            // One step per (i, j) is enough, because the rows are distinct and ascending. The end
            // row's empty name stops the walk there.
            if ((row_word < i || (row_word == i && row_bit < j)) && *name) {
                row = name + str_length(name) + 1;
            }
            if (!(missing[i] & (1u << j))) continue;
            const char* here = row + 2;
            // A bit with no row of its own is printed as word:bit, for example "0:3".
            if (static_cast<uint8_t>(row[0]) == i && static_cast<uint8_t>(row[1]) == j && *here)
                fmt_print("%s ", here);
            else
                fmt_print("%d:%d ", i, j);
        }
    }
    con_putchar('\n');
    return -1;
}
