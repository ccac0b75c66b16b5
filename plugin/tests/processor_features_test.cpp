/*
 * Checks how raw CPUID registers become a vendor and nine feature flags, and how these become
 * lines in the host's register pane. The readings are built in memory: vendor() fills leaf 0, and
 * the flag registers are filled whole or bit by bit, so the results do not depend on the processor
 * running the tests. features_from_cpuid turns the readings into features, a FeaturePanel turns
 * those into line texts, and features_row decides whether the panel or the host owns a line. The
 * last test covers the byte comparison that picks out the heading to be coloured.
 */
#include "processor_features.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace marlowick {
namespace {

// Leaf 0's vendor registers for a 12-character vendor text.
CpuidReadings vendor(const char* text) {
    // Registers not set here keep their defaults, and the "no bit set" cases rely on those being
    // 0.
    CpuidReadings r;
    r.id_bit_flips = true;
    // CPUID returns the vendor text in the order EBX, EDX, ECX, so "GenuineIntel" is split into
    // "Genu", "ineI" and "ntel". Swapping the last two would make every vendor unknown.
    std::memcpy(&r.vendor_ebx, text, 4);
    std::memcpy(&r.vendor_edx, text + 4, 4);
    std::memcpy(&r.vendor_ecx, text + 8, 4);
    return r;
}

// Works on a copy and leaves the vendor registers and `id_bit_flips` alone, so it can wrap any
// reading made by vendor().
CpuidReadings every_bit_set(CpuidReadings r) {
    r.leaf1_ecx = r.leaf1_edx = r.extended1_edx = 0xFFFFFFFF;
    return r;
}

// The nine flags in panel order, as one string of 0/1 for readable comparisons.
std::string flags(const ProcessorFeatures& f) {
    // The expected strings in the tables depend on this order: "111000110" means SSE, SSE2, SSE3
    // and both 3DNow! flags.
    std::string s;
    for (bool b :
         {f.sse, f.sse2, f.sse3, f.ssse3, f.sse41, f.sse42, f.amd_3dnow, f.amd_3dnow_ext, f.vmx}) {
        s += b ? '1' : '0';
    }
    return s;
}

TEST(ProcessorFeatures, VendorsAndWholeRegisters) {
    // All bits and a known vendor are present, but the ID bit does not flip, so nothing in the
    // leaves may count.
    CpuidReadings no_cpuid = every_bit_set(vendor("GenuineIntel"));
    no_cpuid.id_bit_flips = false;
    // With every bit set, Intel is still denied the two 3DNow! flags, and AMD is denied SSSE3,
    // SSE4.1, SSE4.2 and VMX. For a vendor that is neither, the first eight flags are expected to
    // be set and VMX clear, whatever the registers hold.
    struct Case {
        const char* name;
        CpuidReadings readings;
        int32_t vendor;
        const char* flags;  // sse sse2 sse3 ssse3 sse41 sse42 3dnow 3dnow-ext vmx
    } cases[] = {
        {"no CPUID, whatever the leaves hold", no_cpuid, VENDOR_UNKNOWN, "000000000"},
        {"Intel, every bit set", every_bit_set(vendor("GenuineIntel")), VENDOR_INTEL, "111111001"},
        {"Intel, no bit set", vendor("GenuineIntel"), VENDOR_INTEL, "000000000"},
        {"AMD, every bit set", every_bit_set(vendor("AuthenticAMD")), VENDOR_AMD, "111000110"},
        {"AMD, no bit set", vendor("AuthenticAMD"), VENDOR_AMD, "000000000"},
        {"another vendor, no bit set", vendor("CentaurHauls"), VENDOR_UNKNOWN, "111111110"},
        {"near miss of the Intel text", every_bit_set(vendor("GenuineIntal")), VENDOR_UNKNOWN,
         "111111110"},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure, which would otherwise point at the same line for every
        // case.
        SCOPED_TRACE(c.name);
        ProcessorFeatures f = features_from_cpuid(c.readings);
        EXPECT_EQ(f.vendor, c.vendor);
        EXPECT_EQ(flags(f), c.flags);
    }
}

// Each flag comes from its own bit: set that bit alone and only that flag is true.
TEST(ProcessorFeatures, EachFlagFromItsBit) {
    // The values index the `reg` array in the loop below, so both must keep the same order.
    enum Reg { ECX1, EDX1, EDX_EXT };
    // The rows expecting all zeros set a bit that does not count for that vendor, such as bit 31
    // of the extended leaf for Intel or bit 9 of ECX for AMD.
    struct Case {
        const char* vendor;
        Reg reg;
        int bit;
        const char* flags;
    } cases[] = {
        {"GenuineIntel", EDX1, 25, "100000000"},    {"GenuineIntel", EDX1, 26, "010000000"},
        {"GenuineIntel", ECX1, 0, "001000000"},     {"GenuineIntel", ECX1, 9, "000100000"},
        {"GenuineIntel", ECX1, 19, "000010000"},    {"GenuineIntel", ECX1, 20, "000001000"},
        {"GenuineIntel", ECX1, 5, "000000001"},     {"GenuineIntel", EDX_EXT, 31, "000000000"},
        {"AuthenticAMD", EDX1, 25, "100000000"},    {"AuthenticAMD", EDX1, 26, "010000000"},
        {"AuthenticAMD", ECX1, 0, "001000000"},     {"AuthenticAMD", EDX_EXT, 31, "000000100"},
        {"AuthenticAMD", EDX_EXT, 30, "000000010"}, {"AuthenticAMD", ECX1, 5, "000000000"},
        {"AuthenticAMD", ECX1, 9, "000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + " register " + std::to_string(c.reg) + " bit " +
                     std::to_string(c.bit));
        // Starts from fresh readings in each round, so no bit from an earlier case is left over.
        CpuidReadings r = vendor(c.vendor);
        // The chosen register is overwritten through its pointer. The shifted 1 is unsigned
        // because bit 31 is among the cases.
        uint32_t* reg[] = {&r.leaf1_ecx, &r.leaf1_edx, &r.extended1_edx};
        *reg[c.reg] = 1u << c.bit;
        EXPECT_EQ(flags(features_from_cpuid(r)), c.flags);
    }
}

std::vector<std::string> panel_lines(const ProcessorFeatures& f) {
    FeaturePanel panel(f);
    std::vector<std::string> lines;
    for (int line = 47; line <= 58; ++line) {
        const char* text = panel.line_text(line);
        lines.push_back(text ? text : "(host)");
    }
    return lines;
}

// Default readings stand for a processor without CPUID: the vendor is unknown and each feature is
// printed as not supported.
TEST(FeaturePanel, LinesWithoutCpuid) {
    EXPECT_EQ(panel_lines(features_from_cpuid({})), (std::vector<std::string>{
                                                        "Technologies support information :",
                                                        "(host)",
                                                        "       Processor : Unknown",
                                                        "       SSE              : not supported",
                                                        "       SSE2             : not supported",
                                                        "       SSE3             : not supported",
                                                        "       SSSE3            : not supported",
                                                        "       SSE4.1           : not supported",
                                                        "       SSE4.2           : not supported",
                                                        "       3dNow!           : not supported",
                                                        "       3dNow! Extension : not supported",
                                                        "       VMX              : not supported",
                                                    }));
}

// The same readings give "111000110" in the table above; here each of those digits must reach its
// own line.
TEST(FeaturePanel, LinesOfAnAmdProcessorWithEveryBitSet) {
    EXPECT_EQ(panel_lines(features_from_cpuid(every_bit_set(vendor("AuthenticAMD")))),
              (std::vector<std::string>{
                  "Technologies support information :",
                  "(host)",
                  "       Processor : AMD",
                  "       SSE              : supported",
                  "       SSE2             : supported",
                  "       SSE3             : supported",
                  "       SSSE3            : not supported",
                  "       SSE4.1           : not supported",
                  "       SSE4.2           : not supported",
                  "       3dNow!           : supported",
                  "       3dNow! Extension : supported",
                  "       VMX              : not supported",
              }));
}

TEST(FeaturePanel, VendorLine) {
    struct Case {
        const char* vendor;
        const char* line;
    } cases[] = {
        {"GenuineIntel", "       Processor : INTEL"},
        {"AuthenticAMD", "       Processor : AMD"},
        {"CentaurHauls", "       Processor : Unknown"},
    };
    for (const Case& c : cases) {
        // The temporary panel lives until the end of the full expression, so the text may point
        // into it during the comparison.
        EXPECT_STREQ(FeaturePanel(features_from_cpuid(vendor(c.vendor))).line_text(49), c.line);
    }
}

// The row decision: the panel's lines get their text and attribute 0x80; every other line of
// the pane, line 48 included, stays the host's.
TEST(FeaturesRow, HandledLinesAndTheRest) {
    FeaturePanel panel(features_from_cpuid(every_bit_set(vendor("GenuineIntel"))));
    // Runs past both ends of the panel's range, so that an off-by-one at 47 or 58 is noticed, and
    // includes a negative line.
    for (int line = -1; line <= 61; ++line) {
        SCOPED_TRACE(line);
        FeaturesRow row = features_row(panel, line);
        bool panel_line = line == 47 || (line >= 49 && line <= 58);
        EXPECT_EQ(row.handled, panel_line);
        // Text and attribute are checked only for handled lines; for the others they carry no
        // meaning here.
        if (panel_line) {
            EXPECT_STREQ(row.text, panel.line_text(line));
            EXPECT_EQ(row.attribute, 0x80u);
        }
    }
    EXPECT_STREQ(features_row(panel, 58).text, "       VMX              : supported");
}

// The host draws counted texts that need not end in a zero; only `count` bytes are compared.
TEST(FeaturesHeading, OnlyTheExactCountedHeading) {
    // The text is 35 characters long with its final blank, and the array holds 36 bytes with the
    // terminating zero.
    const char heading[] = "Technologies support information : ";
    // A match needs both the count 35 and equal bytes. A longer text passes when only its first 35
    // bytes are drawn, while the same text drawn with 36 does not. A null pointer must be refused
    // even with the right count.
    struct Case {
        const char* name;
        const char* text;
        uint32_t count;
        bool coloured;
    } cases[] = {
        {"heading with its blank", heading, 35, true},
        {"heading without the blank", heading, 34, false},
        {"count takes the terminating zero too", heading, 36, false},
        {"heading as the start of a longer text", "Technologies support information : x", 35, true},
        {"longer text drawn whole", "Technologies support information : x", 36, false},
        {"two blanks", "Technologies support information :  ", 36, false},
        {"other last character", "Technologies support information :x", 35, false},
        {"heading line text as printed", "Technologies support information :", 34, false},
        {"empty", "", 0, false},
        {"no text", nullptr, 35, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_features_heading(c.text, c.count), c.coloured);
    }
    // Exactly the heading's bytes and nothing behind them: the sanitizer build catches a read
    // past the end.
    auto counted = std::make_unique<char[]>(35);
    // Copies 35 of the 36 bytes, leaving out the zero, so a comparison that looked for a
    // terminator would run off the allocation.
    std::memcpy(counted.get(), heading, 35);
    EXPECT_TRUE(is_features_heading(counted.get(), 35));
}

}  // namespace
}  // namespace marlowick
