// Finding the host's code sites and variables by byte signatures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace marlowick {

inline constexpr uint32_t NOT_FOUND = 0xFFFFFFFFu;
inline constexpr uint8_t SIGNATURE_ANY = 0xFF;  // matches any byte
inline constexpr uint8_t SIGNATURE_END = 0x13;  // ends a signature
inline constexpr uint32_t SEARCH_WINDOW_LIMIT = 0xE8000;

// What each of the eleven host slots holds.
enum HostSlot : uint8_t {
    SLOT_PROCESS_HANDLE,   // variable: the debuggee's process handle
    SLOT_SELECTION_UPPER,  // variable: the pane selection's upper bound (exclusive)
    SLOT_SELECTION_LOWER,  // variable: the pane selection's lower bound
    SLOT_DISASM_CALL,      // site: the pane's 5-byte near call to the host's disassembler
    SLOT_HOST_OPTION,      // variable: the host option added to the engine options
    SLOT_FEATURES_JUMP,    // site: 6-byte near conditional jump in the register-pane line loop
    SLOT_ROW_UNHANDLED,    // resume point for register-pane lines the plug-in leaves alone
    SLOT_ROW_WRITTEN,      // resume point after a register-pane line the plug-in wrote
    SLOT_PRINT_ROUTINE,    // the host's formatted-print routine (buffer, format)
    SLOT_DRAW_CALL,        // site: the 5-byte near call that draws a line of text
    SLOT_PANE_WINDOW,      // variable: the disassembly pane's window handle
    SLOT_COUNT
};

// Absolute host addresses, NOT_FOUND where the signature was not found.
using HostSlots = std::array<uint32_t, SLOT_COUNT>;

// The host image's bytes that may be searched: they start at the host base.
struct HostImage {
    const uint8_t* bytes;
    uint32_t base;
    uint32_t size;
};

// The search window for a host image whose first `readable` bytes are at `headers`: its
// SizeOfImage from the PE header, at most SEARCH_WINDOW_LIMIT; 0 when the header is not valid.
uint32_t search_window_size(const uint8_t* headers, size_t readable);

// The first address in the window at which `signature` matches entirely inside the window, or
// NOT_FOUND.
uint32_t find_signature(const HostImage& window, const uint8_t* signature);

// Fills every slot by one search per signature, in the table's order.
HostSlots locate_host_sites(const HostImage& window);

// The plug-in's parts that rely on host slots; a part whose slots are not all found is skipped.
enum Feature : uint8_t {
    FEATURE_DISASSEMBLY_HOOK,
    FEATURE_FEATURES_PANEL,
    FEATURE_HEADING_COLOUR,
    FEATURE_PANE_REFRESH,
    FEATURE_COUNT
};

struct FeatureNeeds {
    const char* name;    // as written in the host log when the part is skipped
    uint32_t slot_mask;  // bit n: slot n
};

extern const std::array<FeatureNeeds, FEATURE_COUNT> FEATURE_NEEDS;

// Bit n set: feature n has every slot it needs.
uint32_t features_with_slots(const HostSlots& slots);

}  // namespace marlowick
