// The processor-features panel: what CPUID reports, turned into the lines that the plug-in
// adds to the host's register pane, and the two decisions of the register-pane hooks.
// No Windows headers: the CPUID reading itself lives in the win32 layer.
#pragma once

#include <cstdint>

namespace marlowick {

enum ProcessorVendor : int32_t { VENDOR_UNKNOWN = 0, VENDOR_AMD = 1, VENDOR_INTEL = 2 };

struct ProcessorFeatures {
    bool sse = false;
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool sse42 = false;
    bool vmx = false;
    bool amd_3dnow = false;
    bool amd_3dnow_ext = false;
    int32_t vendor = VENDOR_UNKNOWN;
};

// What the processor answered, as read by the win32 layer. Leaves that the processor does not
// offer are left 0 by the reader.
struct CpuidReadings {
    bool id_bit_flips = false;  // the flags register's ID bit (0x200000) could be changed
    uint32_t vendor_ebx = 0;    // leaf 0: the vendor text in EBX, EDX, ECX order
    uint32_t vendor_edx = 0;
    uint32_t vendor_ecx = 0;
    uint32_t leaf1_ecx = 0;
    uint32_t leaf1_edx = 0;
    uint32_t extended1_edx = 0;  // leaf 0x80000001
};

ProcessorFeatures features_from_cpuid(const CpuidReadings& readings);

// The host's register-pane line numbers of the panel.
constexpr int FEATURES_HEADING_LINE = 47;
constexpr int FEATURES_VENDOR_LINE = 49;
constexpr int FEATURES_LAST_LINE = 58;

// The attribute word that the panel's lines get in the register pane.
constexpr uint32_t FEATURES_ROW_ATTRIBUTE = 0x80;

// The colour of the panel's heading, as a COLORREF (0x00BBGGRR).
constexpr uint32_t FEATURES_HEADING_COLOUR = 0x0099AA00;

// The panel's eleven lines, built once from the detected features.
class FeaturePanel {
public:
    explicit FeaturePanel(const ProcessorFeatures& features);

    // The text for a register-pane line, or nullptr for a line that the host keeps.
    const char* line_text(int line) const;

private:
    static constexpr int kLines = FEATURES_LAST_LINE - FEATURES_HEADING_LINE + 1;
    static constexpr int kWidth = 48;
    char text_[kLines][kWidth] = {};
};

// The result of the features-row decision for one register-pane line.
struct FeaturesRow {
    bool handled = false;        // false: the host goes on with the line as it would
    const char* text = nullptr;  // printed into the line through the host's print routine
    uint32_t attribute = 0;      // the line's attribute word when handled
};

FeaturesRow features_row(const FeaturePanel& panel, int line);

// True when a drawn counted text is exactly the panel's heading as the host draws it, with its
// one trailing blank. The text need not be zero-terminated: only `count` bytes are read.
bool is_features_heading(const char* text, uint32_t count);

}  // namespace marlowick
