/*
 * Turns raw CPUID readings into feature flags, and the flags into the text lines shown in the
 * register pane. features_from_cpuid decodes the readings; the FeaturePanel constructor formats
 * its lines into the panel's own buffers, so features_row only has to look one up. The panel and
 * is_features_heading share one heading constant, so the text that is printed and the text that is
 * recognised stay the same.
 */
#include "processor_features.h"

#include <cstdio>
#include <cstring>

namespace marlowick {

namespace {

// The heading as line 47 shows it; the host draws it with one trailing blank.
constexpr char kHeading[] = "Technologies support information :";
constexpr uint32_t kHeadingLength = sizeof kHeading - 1;

constexpr uint32_t bit(uint32_t value, int n) { return (value >> n) & 1u; }

// The vendor text of leaf 0, four bytes per register in EBX, EDX, ECX order.
constexpr uint32_t text_word(const char (&text)[13], int at) {
    // The first character goes into the lowest byte, as CPUID returns it: "Genu" gives 0x756E6547.
    // The cast to unsigned char keeps a negative char from spreading its sign bits over the other
    // bytes.
    return static_cast<uint32_t>(static_cast<unsigned char>(text[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[at + 3])) << 24;
}

bool vendor_is(const CpuidReadings& r, const char (&text)[13]) {
    return r.vendor_ebx == text_word(text, 0) && r.vendor_edx == text_word(text, 4) &&
           r.vendor_ecx == text_word(text, 8);
}

struct FeatureLine {
    int line;
    const char* name;
    bool ProcessorFeatures::*flag;
};

constexpr FeatureLine kFeatureLines[] = {
    {50, "SSE", &ProcessorFeatures::sse},
    {51, "SSE2", &ProcessorFeatures::sse2},
    {52, "SSE3", &ProcessorFeatures::sse3},
    {53, "SSSE3", &ProcessorFeatures::ssse3},
    {54, "SSE4.1", &ProcessorFeatures::sse41},
    {55, "SSE4.2", &ProcessorFeatures::sse42},
    {56, "3dNow!", &ProcessorFeatures::amd_3dnow},
    {57, "3dNow! Extension", &ProcessorFeatures::amd_3dnow_ext},
    {58, "VMX", &ProcessorFeatures::vmx},
};

const char* vendor_name(int32_t vendor) {
    switch (vendor) {
        case VENDOR_INTEL: return "INTEL";
        case VENDOR_AMD: return "AMD";
        default: return "Unknown";
    }
}

}  // namespace

ProcessorFeatures features_from_cpuid(const CpuidReadings& r) {
    ProcessorFeatures f;
    // Without CPUID the other readings mean nothing: the flags stay false and the vendor unknown.
    if (!r.id_bit_flips) {
        return f;
    }
    const bool intel = vendor_is(r, "GenuineIntel");
    if (!intel && !vendor_is(r, "AuthenticAMD")) {
        // Another vendor: everything is assumed but VMX.
        f.sse = f.sse2 = f.sse3 = f.ssse3 = f.sse41 = f.sse42 = true;
        f.amd_3dnow = f.amd_3dnow_ext = true;
        // The vendor keeps its default here, so the panel prints Unknown above lines that say
        // supported.
        return f;
    }
    f.vendor = intel ? VENDOR_INTEL : VENDOR_AMD;
    f.sse = bit(r.leaf1_edx, 25);
    f.sse2 = bit(r.leaf1_edx, 26);
    f.sse3 = bit(r.leaf1_ecx, 0);
    if (intel) {
        f.ssse3 = bit(r.leaf1_ecx, 9);
        f.sse41 = bit(r.leaf1_ecx, 19);
        f.sse42 = bit(r.leaf1_ecx, 20);
        f.vmx = bit(r.leaf1_ecx, 5);
    } else {  // AMD: SSSE3, SSE4 and VMX are not looked at
        f.amd_3dnow = bit(r.extended1_edx, 31);
        f.amd_3dnow_ext = bit(r.extended1_edx, 30);
    }
    return f;
}

FeaturePanel::FeaturePanel(const ProcessorFeatures& features) {
    auto slot = [this](int line) { return text_[line - FEATURES_HEADING_LINE]; };
    std::snprintf(slot(FEATURES_HEADING_LINE), kWidth, "%s", kHeading);
    std::snprintf(slot(FEATURES_VENDOR_LINE), kWidth, "       Processor : %s",
                  vendor_name(features.vendor));
    for (const FeatureLine& row : kFeatureLines) {
        // The longest result is 7 blanks, 17 for the name, 2 for the colon and blank and 13 for
        // "not supported": 39 characters, which fit kWidth with the terminator.
        std::snprintf(slot(row.line), kWidth, "       %-17s: %s", row.name,
                      features.*row.flag ? "supported" : "not supported");
    }
}

const char* FeaturePanel::line_text(int line) const {
    if (line < FEATURES_HEADING_LINE || line > FEATURES_LAST_LINE) {
        return nullptr;
    }
    const char* text = text_[line - FEATURES_HEADING_LINE];
    // The buffers start zeroed, so an empty one is a line that the constructor did not fill, such
    // as 48.
    return text[0] != '\0' ? text : nullptr;
}

FeaturesRow features_row(const FeaturePanel& panel, int line) {
    const char* text = panel.line_text(line);
    if (text == nullptr) {
        return {};
    }
    return {true, text, FEATURES_ROW_ATTRIBUTE};
}

// The count is tested before any byte is read: the heading has 34 characters, so only a count of
// 35 reaches memcmp and the blank at index 34.
bool is_features_heading(const char* text, uint32_t count) {
    return text != nullptr && count == kHeadingLength + 1 &&
           std::memcmp(text, kHeading, kHeadingLength) == 0 && text[kHeadingLength] == ' ';
}

}  // namespace marlowick
