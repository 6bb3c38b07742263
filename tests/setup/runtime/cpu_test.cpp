// CPU verdicts, the lines printed for a refusal, and the vendor work-arounds.
#include "setup_fixture.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// These are CPUID leaf 1 EDX bits that the verdict cases treat as required. The expected refusal
// lines name the missing ones in bit order, as in 'pae cx8'.
constexpr uint32_t fpu = 1u << 0, pae = 1u << 6, cx8 = 1u << 8, cmov = 1u << 15;
constexpr uint32_t all_required = fpu | pae | cx8 | cmov;
// This is an extended-leaf EDX bit, stored in feature_words[1]. When it is present, the cases
// expect level 64 instead of the family number.
constexpr uint32_t long_mode = 1u << 29;
// Command lines are placed here, below 1 MiB. The case that places one at 0x100000 expects
// forcepae to be treated as absent.
constexpr uint32_t cmdline_at = 0x20000;

const char* const features_header =
    "This kernel requires the following features not present on the CPU:\r\n";

using msr_log = std::vector<std::pair<uint32_t, uint64_t>>;

// Describes one verdict scenario. has_cpuid and alignment_check set whether the model has CPUID
// and whether the AC flag toggles; without CPUID, off gives level 3 and on gives 4. verdict is 0
// or -1, level is cpu_features.level afterwards, printed is the whole teletype text, and
// msr_writes lists the MSR writes in order.
struct cpu_case {
    const char* name;
    bool has_cpuid;
    bool alignment_check;
    cpu_description cpu;
    const char* cmdline;  // null: cmd_line_ptr 0
    uint32_t cmdline_address;
    int verdict;
    int32_t level;
    std::string printed;
    msr_log msr_writes;
};

// max_leaf defaults to 1 so that leaf 1 can be read. The case that passes 0 expects the level to
// stay 4 even for a family 6 part.
cpu_description described(const char* vendor, uint32_t family, uint32_t model, uint32_t edx,
                          uint32_t ext_edx = 0, uint32_t max_leaf = 1) {
    cpu_description d;
    d.vendor = vendor;
    d.family = family;
    d.model = model;
    d.edx1 = edx;
    d.ext_edx = ext_edx;
    d.max_leaf = max_leaf;
    return d;
}

class cpu_verdict : public setup_test, public ::testing::WithParamInterface<cpu_case> {};

TEST_P(cpu_verdict, judges_and_prints_as_expected) {
    const cpu_case& c = GetParam();
    model_set_cpu(c.cpu);
    m().cpu.has_cpuid = c.has_cpuid;
    m().cpu.alignment_check_toggles = c.alignment_check;
    // Presets the Centaur MSR. The model-6 case expects one write of 0x182, which keeps these
    // 0x100 bits and adds 0x82.
    m().cpu.msrs[0x1107] = 0x100;
    if (c.cmdline) {
        m().put_text(c.cmdline_address, c.cmdline);
        setup_record.hdr.cmd_line_ptr = c.cmdline_address;
    }

    // Below level 5, only the level line is printed; otherwise the header and the names of the
    // missing features are printed. Intel family 6 models 9 and 13 lacking PAE at level 6 first
    // get a warning. forcepae in a command line below 1 MiB then turns that refusal into a pass,
    // while level 64 gets neither.
    EXPECT_EQ(cpu_validate(), c.verdict);
    EXPECT_EQ(cpu_features.level, c.level);
    EXPECT_EQ(m().teletype, c.printed);
    EXPECT_EQ(m().cpu.msr_writes, c.msr_writes);
    EXPECT_EQ(m().cpu.eflags, 0x2u) << "EFLAGS given back after the bit tests";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    setup_cpus, cpu_verdict,
    ::testing::Values(
        cpu_case{"level3_no_cpuid", false, false, {}, nullptr, 0, -1, 3,
                 "This kernel requires an i586 CPU, but only detected an i386 CPU.\r\n", {}},
        cpu_case{"level4_no_cpuid", false, true, {}, nullptr, 0, -1, 4,
                 "This kernel requires an i586 CPU, but only detected an i486 CPU.\r\n", {}},
        cpu_case{"highest_leaf_0_keeps_level_4", true, true,
                 described("GenuineIntel", 6, 9, all_required, 0, 0), nullptr, 0, -1, 4,
                 "This kernel requires an i586 CPU, but only detected an i486 CPU.\r\n", {}},
        cpu_case{"level5_complete", true, true, described("GenuineIntel", 5, 4, all_required),
                 nullptr, 0, 0, 5, "", {}},
        cpu_case{"family15_complete", true, true, described("GenuineIntel", 15, 2, all_required),
                 nullptr, 0, 0, 15, "", {}},
        cpu_case{"long_mode_is_level_64", true, true,
                 described("AuthenticAMD", 15, 0x41, all_required, long_mode), nullptr, 0, 0, 64,
                 "", {}},
        cpu_case{"family5_missing_pae_and_cmov", true, true,
                 described("GenuineIntel", 5, 2, fpu | cx8), nullptr, 0, -1, 5,
                 std::string(features_header) + "pae cmov \r\n", {}},
        cpu_case{"family4_is_refused_by_the_level_lines_alone", true, false,
                 described("GenuineIntel", 4, 8, fpu), nullptr, 0, -1, 4,
                 "This kernel requires an i586 CPU, but only detected an i486 CPU.\r\n", {}},
        cpu_case{"intel_pae_without_forcepae", true, true,
                 described("GenuineIntel", 6, 9, fpu | cx8 | cmov), "quiet", cmdline_at, -1, 6,
                 "WARNING: PAE disabled. Use parameter 'forcepae' to enable at your own risk!\r\n" +
                     std::string(features_header) + "pae \r\n",
                 {}},
        cpu_case{"intel_pae_with_forcepae", true, true,
                 described("GenuineIntel", 6, 13, fpu | cx8 | cmov), "quiet forcepae",
                 cmdline_at, 0, 6, "WARNING: Forcing PAE in CPU flags\r\n", {}},
        cpu_case{"intel_forcepae_above_1_mib_is_absent", true, true,
                 described("GenuineIntel", 6, 13, fpu | cx8 | cmov), "forcepae", 0x100000, -1, 6,
                 "WARNING: PAE disabled. Use parameter 'forcepae' to enable at your own risk!\r\n" +
                     std::string(features_header) + "pae \r\n",
                 {}},
        cpu_case{"intel_other_model_gets_no_warning", true, true,
                 described("GenuineIntel", 6, 0x19, fpu | cx8 | cmov), "forcepae", cmdline_at,
                 -1, 6, std::string(features_header) + "pae \r\n", {}},
        cpu_case{"intel_pae_case_needs_level_6_not_64", true, true,
                 described("GenuineIntel", 6, 9, fpu | cx8 | cmov, long_mode), "forcepae",
                 cmdline_at, -1, 64, std::string(features_header) + "pae \r\n", {}},
        cpu_case{"centaur_model6_enables_cx8", true, true,
                 described("CentaurHauls", 6, 7, fpu | pae | cmov), nullptr, 0, 0, 6, "",
                 {{0x1107, 0x182}}},
        cpu_case{"centaur_model5_is_refused", true, true,
                 described("CentaurHauls", 5, 5, fpu | pae | cmov), nullptr, 0, -1, 5,
                 std::string(features_header) + "cx8 \r\n", {}},
        cpu_case{"centaur_needs_cx8_alone", true, true,
                 described("CentaurHauls", 6, 7, fpu | cmov), nullptr, 0, -1, 6,
                 std::string(features_header) + "pae cx8 \r\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(setup_test, transmeta_reads_features_with_the_mask_open_and_restores_it) {
    // Leaf 1 hides CMOV while the mask MSR's low half is not all ones.
    model_set_cpu(described("GenuineTMx86", 6, 4, fpu | pae | cx8));
    // The low half is not all ones, so the hook hides CMOV. A leaf 1 read made without opening the
    // mask would report CMOV as missing.
    m().cpu.msrs[0x80860004] = 0x12345678'00ff00ffull;
    m().cpu.cpuid_hook = [](uint32_t leaf, std::array<uint32_t, 4>& r) {
        if (leaf == 1 && static_cast<uint32_t>(model().cpu.msrs[0x80860004]) == 0xffffffffu)
            r[3] |= cmov;
    };
    EXPECT_EQ(cpu_validate(), 0);
    EXPECT_EQ(cpu_features.feature_words[0], all_required);
    // Opening sets the low half to all ones and keeps the high half. Closing then writes the saved
    // value back, in that order.
    const msr_log expected = {{0x80860004, 0x12345678'ffffffffull},
                              {0x80860004, 0x12345678'00ff00ffull}};
    EXPECT_EQ(m().cpu.msr_writes, expected);
    EXPECT_EQ(m().teletype, "");
}

// Leaf arrays are ordered EAX, EBX, ECX, EDX, so index 2 is ECX. Leaf 1 EDX lands in word 0,
// extended EDX in word 1, leaf 1 ECX in word 4 and extended ECX in word 6.
TEST_F(setup_test, cpu_read_features_fills_words_vendor_and_model) {
    cpu_description d = described("GenuineIntel", 6, 0x3a, all_required, long_mode);
    d.ecx1 = 0x80000001;
    model_set_cpu(d);
    m().cpu.leaves[0x80000001][2] = 0x21;
    // Clearing bits 2 and 3 of 0x1e leaves 0x12.
    m().cpu.cr0 = 0x1e;  // EM and TS set
    cpu_read_features();
    EXPECT_EQ(m().cpu.cr0, 0x12u) << "EM and TS cleared before the probe";
    EXPECT_EQ(std::string(cpu_features.vendor_id, 12), "GenuineIntel");
    EXPECT_EQ(cpu_features.level, 6);
    EXPECT_EQ(cpu_features.model, 0x3a);
    EXPECT_EQ(cpu_features.feature_words[0], all_required);
    EXPECT_EQ(cpu_features.feature_words[1], long_mode);
    EXPECT_EQ(cpu_features.feature_words[4], 0x80000001u);
    EXPECT_EQ(cpu_features.feature_words[6], 0x21u);
}

// The value 0x29 puts 2 in the extended model nibble. For family 5 only the low nibble, 9,
// remains, while the family 6 test above keeps 0x3a whole.
TEST_F(setup_test, extended_model_is_folded_in_only_above_family_5) {
    model_set_cpu(described("GenuineIntel", 5, 0x29, all_required));
    cpu_read_features();
    EXPECT_EQ(cpu_features.model, 9);
}

// Without CPUID, the coprocessor probe alone decides bit 0. Word 0 is cleared by hand so that the
// second result shows only what this run sets.
TEST_F(setup_test, coprocessor_probe_sets_fpu_bit_without_cpuid) {
    m().cpu.has_cpuid = false;
    cpu_read_features();
    EXPECT_EQ(cpu_features.feature_words[0], fpu);
    m().cpu.has_fpu = false;
    cpu_features.feature_words[0] = 0;
    cpu_read_features();
    EXPECT_EQ(cpu_features.feature_words[0], 0u);
}

// A null level pointer is skipped. On refusal, missing points into cpu_missing_words and
// cpu_missing_features returns 1 although two bits are missing. On success, missing is set back to
// null.
TEST_F(setup_test, cpu_check_fills_only_the_outputs_given) {
    model_set_cpu(described("GenuineIntel", 5, 2, fpu | cx8));
    const uint32_t* missing = nullptr;
    int32_t required = 0;
    EXPECT_EQ(cpu_check(nullptr, &required, &missing), -1);
    EXPECT_EQ(required, 5);
    ASSERT_EQ(missing, cpu_missing_words);
    EXPECT_EQ(missing[0], pae | cmov);
    EXPECT_EQ(cpu_missing_features(), 1u);

    model_set_cpu(described("GenuineIntel", 6, 2, all_required));
    EXPECT_EQ(cpu_check(nullptr, nullptr, &missing), 0);
    EXPECT_EQ(missing, nullptr);
}

// Level 15 shares the i686 name with level 6.
TEST(setup_cpu_names, level_names) {
    const std::pair<int32_t, const char*> cases[] = {{3, "i386"}, {4, "i486"},  {5, "i586"},
                                                     {6, "i686"}, {15, "i686"}, {64, "x86-64"}};
    for (const auto& [level, name] : cases) EXPECT_STREQ(cpu_level_name(level), name) << level;
}

// Bit 18 is the alignment-check flag. The result follows the model's toggles setting, and EFLAGS
// 0x202 is put back afterwards.
TEST_F(setup_test, eflags_bit_toggles_reports_and_restores) {
    m().cpu.eflags = 0x202;
    m().cpu.alignment_check_toggles = false;
    EXPECT_EQ(eflags_bit_toggles(1u << 18), 0);
    m().cpu.alignment_check_toggles = true;
    EXPECT_EQ(eflags_bit_toggles(1u << 18), 1);
    EXPECT_EQ(m().cpu.eflags, 0x202u);
}

}  // namespace
