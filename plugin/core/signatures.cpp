/*
 * Finds the places in the host's code that the plug-in relies on, and works out which of its parts
 * can run. search_window_size limits how much of the image is searched, locate_host_sites runs one
 * pattern search per table row and stores addresses or variable words in the slots, and
 * features_with_slots turns the filled slots into a bit mask of usable parts. A failed search is
 * not an error: it leaves NOT_FOUND, which switches off just the parts that need that slot.
 */
#include "signatures.h"

#include <cstring>

namespace marlowick {

namespace {

constexpr uint8_t ANY = SIGNATURE_ANY;
// ANY and END take two byte values out of use: a pattern cannot ask for a literal 0xFF or 0x13.
constexpr uint8_t END = SIGNATURE_END;
// A kept value is the 32-bit word at this offset from the match, or the match address itself.
constexpr int8_t MATCH_ADDRESS = -1;
// Marks an unused second entry; the fill loop stops at it, so the following slot is left to its
// own row.
constexpr int8_t NOTHING = -2;
// Room for the pattern and its END. The longest row, for the selection bounds, has 22 bytes and
// END, so 23 are used.
constexpr size_t SIGNATURE_CAPACITY = 24;

// One match can fill two neighbouring slots. In the selection row, offset 2 is the operand of the
// first instruction and gives the upper bound; offset 22 lies just behind the pattern and gives
// the lower bound.
struct SignatureRow {
    uint8_t first_slot;
    std::array<int8_t, 2> kept;  // for first_slot and first_slot + 1
    std::array<uint8_t, SIGNATURE_CAPACITY> bytes;
};

// One search per row, in this order.
constexpr std::array<SignatureRow, 10> SIGNATURES = {{
    {SLOT_PROCESS_HANDLE,
     {7, NOTHING},
     {0x6A, 0x00, 0x57, 0x8B, 0x4D, 0x08, 0xA1, ANY, ANY, ANY, ANY, 0x51, 0x56, 0x50, 0xE8, END}},
    {SLOT_SELECTION_UPPER, {2, 22}, {0x8B, 0x15, ANY,  ANY,  ANY,  ANY,  0x3B, 0x15,
                                     ANY,  ANY,  ANY,  ANY,  0x0F, 0x87, ANY,  ANY,
                                     ANY,  ANY,  0x6A, 0x01, 0x8B, 0x0D, END}},
    {SLOT_DISASM_CALL, {MATCH_ADDRESS, NOTHING}, {0xE8, ANY,  ANY, ANY,  ANY,  0x83, 0xC4, 0x1C,
                                                  0x01, 0x05, ANY, ANY,  ANY,  ANY,  0xE9, ANY,
                                                  ANY,  ANY,  ANY, 0xC6, 0x05, END}},
    {SLOT_HOST_OPTION,
     {2, NOTHING},
     {0x83, 0x3D, ANY, ANY, ANY, ANY, 0x00, 0x74, 0x19, 0xEB, 0x12, 0x8B, 0x15, END}},
    {SLOT_FEATURES_JUMP,
     {MATCH_ADDRESS, NOTHING},
     {0x0F, 0x85, ANY, ANY, ANY, ANY, 0x83, 0x7D, 0xFC, 0x19, 0x0F, 0x8C, END}},
    {SLOT_ROW_UNHANDLED,
     {MATCH_ADDRESS, NOTHING},
     {0x85, 0xDB, 0x0F, 0x84, ANY, ANY, ANY, ANY, 0x83, 0x7D, 0xFC, 0x20, END}},
    {SLOT_ROW_WRITTEN,
     {MATCH_ADDRESS, NOTHING},
     {0x81, 0xFB, ANY, ANY, ANY, ANY, 0x7C, 0x05, 0xBB, 0xFE, END}},
    {SLOT_PRINT_ROUTINE,
     {MATCH_ADDRESS, NOTHING},
     {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x8D, 0x4D, 0x08, 0xC6, 0x00, 0x00, 0x8D, 0x45, 0x10,
      END}},
    {SLOT_DRAW_CALL,
     {MATCH_ADDRESS, NOTHING},
     {0xE8, ANY, ANY, ANY, ANY, 0x81, 0xE6, 0x84, 0x00, 0x00, 0x00, 0x83, 0xFE, 0x04, 0x75, END}},
    {SLOT_PANE_WINDOW,
     {1, NOTHING},
     {0x68, ANY, ANY, ANY, ANY, 0xE8, ANY, ANY, ANY, ANY, 0x83, 0xC4, 0x08, 0x8B, 0x45, 0x10, 0x50,
      END}},
}};

constexpr uint32_t slot_bit(HostSlot slot) { return 1u << slot; }

uint32_t read_le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The kept value of one row's slot, or NOT_FOUND when its word lies outside the window.
uint32_t kept_value(const HostImage& window, uint32_t match, int8_t kept) {
    const uint32_t offset = match - window.base;
    if (kept == MATCH_ADDRESS) {
        return match;
    }
    // The word may reach past the matched bytes, so it needs its own bounds check. The sum is done
    // in 64 bits so that it cannot wrap. The caller has already filtered out NOTHING, so the
    // offset is not negative here.
    if (static_cast<uint64_t>(offset) + static_cast<uint32_t>(kept) + 4 > window.size) {
        return NOT_FOUND;
    }
    return read_le32(window.bytes + offset + kept);
}

}  // namespace

// The index in this table is the Feature number and becomes the bit in the result, so the rows
// must keep the enum's order. The disassembly hook needs slots 0 to 4, which makes its mask 0x1F.
const std::array<FeatureNeeds, FEATURE_COUNT> FEATURE_NEEDS = {{
    {"disassembly hook", slot_bit(SLOT_PROCESS_HANDLE) | slot_bit(SLOT_SELECTION_UPPER) |
                             slot_bit(SLOT_SELECTION_LOWER) | slot_bit(SLOT_DISASM_CALL) |
                             slot_bit(SLOT_HOST_OPTION)},
    {"processor features panel", slot_bit(SLOT_FEATURES_JUMP) | slot_bit(SLOT_ROW_UNHANDLED) |
                                     slot_bit(SLOT_ROW_WRITTEN) | slot_bit(SLOT_PRINT_ROUTINE)},
    {"features heading colour", slot_bit(SLOT_DRAW_CALL)},
    {"pane refresh", slot_bit(SLOT_PANE_WINDOW)},
}};

uint32_t search_window_size(const uint8_t* headers, size_t readable) {
    // DOS header: "MZ" and, at 0x3C, the offset of "PE\0\0"; SizeOfImage lies 80 bytes behind.
    constexpr size_t PE_OFFSET_AT = 0x3C;
    // Counted from the PE signature: 4 bytes of signature, 20 of file header, then 56 into the
    // optional header.
    constexpr size_t SIZE_OF_IMAGE_AT = 80;
    if (readable < PE_OFFSET_AT + 4 || headers[0] != 'M' || headers[1] != 'Z') {
        return 0;
    }
    const size_t pe = read_le32(headers + PE_OFFSET_AT);
    // The first test keeps the subtraction in the second from wrapping when the header gives an
    // offset beyond the readable bytes.
    if (pe > readable || readable - pe < SIZE_OF_IMAGE_AT + 4 ||
        std::memcmp(headers + pe, "PE\0\0", 4) != 0) {
        return 0;
    }
    const uint32_t image_size = read_le32(headers + pe + SIZE_OF_IMAGE_AT);
    // An image of 0x200000 bytes is searched only up to 0xE8000; one of 0x50000 is searched whole.
    return image_size < SEARCH_WINDOW_LIMIT ? image_size : SEARCH_WINDOW_LIMIT;
}

uint32_t find_signature(const HostImage& window, const uint8_t* signature) {
    size_t length = 0;
    while (signature[length] != SIGNATURE_END) {
        ++length;
    }
    if (length > window.size) {
        return NOT_FOUND;
    }
    // Tries the offsets in rising order and returns at the first full match, so a pattern that
    // occurs twice gives the lower address. The last start tried is the one where the pattern ends
    // exactly at the window's end.
    for (size_t start = 0; start + length <= window.size; ++start) {
        size_t i = 0;
        while (i < length &&
               (signature[i] == SIGNATURE_ANY || signature[i] == window.bytes[start + i])) {
            ++i;
        }
        if (i == length) {
            return window.base + static_cast<uint32_t>(start);
        }
    }
    return NOT_FOUND;
}

HostSlots locate_host_sites(const HostImage& window) {
    HostSlots slots;
    slots.fill(NOT_FOUND);
    for (const SignatureRow& row : SIGNATURES) {
        const uint32_t match = find_signature(window, row.bytes.data());
        for (size_t k = 0; k < row.kept.size() && row.kept[k] != NOTHING; ++k) {
            slots[row.first_slot + k] =
                match == NOT_FOUND ? NOT_FOUND : kept_value(window, match, row.kept[k]);
        }
    }
    return slots;
}

uint32_t features_with_slots(const HostSlots& slots) {
    uint32_t found = 0;
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        if (slots[slot] != NOT_FOUND) {
            found |= 1u << slot;
        }
    }
    uint32_t features = 0;
    for (size_t feature = 0; feature < FEATURE_NEEDS.size(); ++feature) {
        // Non-zero when a needed slot is missing. With slot 1 missing, 0x1F & ~found is 0x02, so
        // the disassembly hook is left out while the other parts are unaffected.
        if ((FEATURE_NEEDS[feature].slot_mask & ~found) == 0) {
            features |= 1u << feature;
        }
    }
    return features;
}

}  // namespace marlowick
