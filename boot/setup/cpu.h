// The CPU level and feature check: the processor must be at least level 5 with "fpu", "pae",
// "cx8" and "cmov".
#pragma once

#include <stdint.h>

constexpr int cpu_feature_word_count = 11;
constexpr int32_t cpu_required_level = 5;
constexpr int32_t cpu_level_long_mode = 64;

// What the check found. Word 0: CPUID leaf 1 EDX (bit 0 also from the coprocessor probe);
// word 1: leaf 0x80000001 EDX; word 4: leaf 1 ECX; word 6: leaf 0x80000001 ECX; the other
// words stay 0.
struct cpu_feature_state {
    int32_t level;  // 3, 4, the CPUID family, or 64 with long mode
    int32_t model;  // with the extended model folded in above family 5
    uint32_t feature_words[cpu_feature_word_count];
    char vendor_id[12];  // leaf 0 EBX, EDX, ECX
};

extern cpu_feature_state cpu_features;
extern const uint32_t cpu_required_words[cpu_feature_word_count];
extern uint32_t cpu_missing_words[cpu_feature_word_count];

// Runs the check and prints why a processor is refused. 0 accepted, -1 refused.
int cpu_validate();

// 0 when the level is at least 5 and no required feature is missing, else -1. Out pointers may
// be null; *missing_out gets cpu_missing_words when something is missing, else null.
int cpu_check(int32_t* level_out, int32_t* required_level_out, const uint32_t** missing_out);

// "x86-64" for 64, else "i<level>86" with 15 shown as 6. The text lives in a static buffer
// that the next call overwrites.
const char* cpu_level_name(int32_t level);

// Coprocessor probe and CPUID leaves 0, 1, 0x80000000 and 0x80000001 into cpu_features.
void cpu_read_features();

// Recomputes cpu_missing_words; bit i of the result is set when word i misses something.
uint32_t cpu_missing_features();

// 1 when the EFLAGS bits in mask can be changed; EFLAGS is given back as it was.
int eflags_bit_toggles(uint32_t mask);
