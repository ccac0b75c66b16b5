// Finding host sites: the signature walk, the search window and the slots each part needs.
#include "signatures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "host_code.h"

namespace {

using marlowick::HostImage;
using marlowick::NOT_FOUND;
using marlowick_test::block_address;
using marlowick_test::FakeHost;

// Searches return addresses, not offsets, so a base other than 0 shows whether it was added.
constexpr uint32_t BASE = 0x00400000;

struct SearchCase {
    const char* name;
    std::vector<uint8_t> window;
    std::vector<uint8_t> signature;  // without its terminator
    uint32_t expected;               // offset from BASE, or NOT_FOUND
};

// Each case runs as a test of its own, so one failing search does not hide the others.
class FindSignature : public testing::TestWithParam<SearchCase> {};

TEST_P(FindSignature, FirstMatchInsideTheWindow) {
    const SearchCase& c = GetParam();
    // The parameter is constant and shared, so the terminator is added to a copy.
    std::vector<uint8_t> signature = c.signature;
    signature.push_back(marlowick::SIGNATURE_END);
    // The window only points at the case's bytes; its first byte stands for address BASE.
    const HostImage window{c.window.data(), BASE, static_cast<uint32_t>(c.window.size())};
    // NOT_FOUND is passed through as it is, since adding BASE would turn it into a different
    // number. An expected offset of 1 becomes 0x00400001.
    const uint32_t expected = c.expected == NOT_FOUND ? NOT_FOUND : BASE + c.expected;
    EXPECT_EQ(marlowick::find_signature(window, signature.data()), expected);
}

// A 0xFF in a signature matches any host byte. In "cut_off_by_window_end" the bytes E8 00 fit and
// the wildcard would accept anything, so only the window's end prevents a match. The case names
// become test names and must be unique, with letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindSignature,
    testing::Values(
        SearchCase{"at_start", {0x6A, 0x00, 0x57, 0x90}, {0x6A, 0x00, 0x57}, 0},
        SearchCase{"first_of_two", {0x90, 0x6A, 0x00, 0x6A, 0x00}, {0x6A, 0x00}, 1},
        SearchCase{
            "wildcard_any_byte", {0x90, 0xA1, 0x12, 0x34, 0x51}, {0xA1, 0xFF, 0xFF, 0x51}, 1},
        // The terminator ends the comparison before any byte is compared with it.
        SearchCase{"host_0x13_at_terminator", {0x55, 0x8B, 0x13}, {0x55, 0x8B}, 0},
        // A near miss moves on by one byte, not by the signature's length.
        SearchCase{"overlapping_near_miss", {0xAA, 0xAA, 0xAA, 0xBB}, {0xAA, 0xAA, 0xBB}, 1},
        SearchCase{
            "all_but_last_byte", {0x0F, 0x85, 0x00, 0x90}, {0x0F, 0x85, 0x00, 0x91}, NOT_FOUND},
        // A match must fit inside the window: no byte past its end is read.
        SearchCase{
            "cut_off_by_window_end", {0x90, 0x90, 0xE8, 0x00}, {0xE8, 0x00, 0xFF}, NOT_FOUND},
        SearchCase{"longer_than_window", {0xE8}, {0xE8, 0x00}, NOT_FOUND},
        SearchCase{"empty_window", {}, {0x90}, NOT_FOUND}),
    [](const testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

// A PE header page: "MZ", the PE offset at 0x3C, "PE\0\0" there and SizeOfImage 80 bytes behind.
std::vector<uint8_t> pe_headers(uint32_t image_size, uint32_t pe_offset = 0x80) {
    // Everything not set below stays zero, so each test can spoil one field of an otherwise
    // accepted header.
    std::vector<uint8_t> page(0x200, 0);
    page[0] = 'M';
    page[1] = 'Z';
    std::memcpy(&page[0x3C], &pe_offset, 4);
    // An offset too large for the page is still stored at 0x3C, but nothing is written at its
    // target. That is how a header pointing outside the page is made.
    if (pe_offset + 84 <= page.size()) {
        std::memcpy(&page[pe_offset], "PE\0\0", 4);
        // SizeOfImage lies behind the 4-byte signature, the 20-byte file header and 56 bytes of
        // the optional header: 4 + 20 + 56 = 80.
        std::memcpy(&page[pe_offset + 80], &image_size, 4);
    }
    return page;
}

// 0x1A000 is below the limit and comes back unchanged; 0x200000 is above it and is cut to 0xE8000.
TEST(SearchWindow, IsTheImageSizeAtMostTheLimit) {
    const std::vector<uint8_t> small = pe_headers(0x1A000);
    EXPECT_EQ(marlowick::search_window_size(small.data(), small.size()), 0x1A000u);
    const std::vector<uint8_t> large = pe_headers(0x200000);
    EXPECT_EQ(marlowick::search_window_size(large.data(), large.size()), 0xE8000u);
}

TEST(SearchWindow, IsEmptyForAHeaderThatIsNotPe) {
    std::vector<uint8_t> headers = pe_headers(0x20000);
    headers[0] = 'N';
    EXPECT_EQ(marlowick::search_window_size(headers.data(), headers.size()), 0u);
    // Builds a good header again, so that the next check fails for its own reason and not for the
    // spoiled "MZ".
    headers = pe_headers(0x20000);
    // With the default offset 0x80, this is the "E" of "PE".
    headers[0x81] = 'X';
    EXPECT_EQ(marlowick::search_window_size(headers.data(), headers.size()), 0u);
    // The PE offset points past the readable header bytes.
    headers = pe_headers(0x20000, 0x1000);
    EXPECT_EQ(marlowick::search_window_size(headers.data(), headers.size()), 0u);
    // Only 0x20 bytes count as readable, so the offset field at 0x3C itself lies past the end.
    EXPECT_EQ(marlowick::search_window_size(headers.data(), 0x20), 0u);
}

TEST(LocateHostSites, KeepsWordsAndMatchAddresses) {
    FakeHost host;
    marlowick_test::plant_host_code(host);
    // A slot holds either a word read from the host's code, such as a variable's address, or the
    // address of the match itself. The expected list is in slot order, 0 to 10.
    const marlowick::HostSlots slots = marlowick::locate_host_sites(host.window());
    const marlowick::HostSlots expected = {marlowick_test::VAR_PROCESS,
                                           marlowick_test::VAR_UPPER,
                                           marlowick_test::VAR_LOWER,
                                           block_address(3),
                                           marlowick_test::VAR_OPTION,
                                           block_address(5),
                                           block_address(6),
                                           block_address(7),
                                           block_address(8),
                                           block_address(9),
                                           marlowick_test::VAR_WINDOW};
    EXPECT_EQ(slots, expected);
    // With every slot filled, no part may be switched off.
    EXPECT_EQ(marlowick::features_with_slots(slots), (1u << marlowick::FEATURE_COUNT) - 1);
}

TEST(LocateHostSites, AWordBehindTheWindowIsNotRead) {
    FakeHost host;
    marlowick_test::plant_host_code(host);
    // The window ends inside the word kept for slot 2, 22 bytes behind its signature's match.
    marlowick::HostImage window = host.window();
    // The word takes bytes 22 to 25 behind the match, so a window ending at 24 holds just two of
    // its four bytes.
    window.size = block_address(1) - FakeHost::BASE + 24;
    const marlowick::HostSlots slots = marlowick::locate_host_sites(window);
    // The word for this slot still fits in the shortened window, so a cut-off neighbour must not
    // cost it.
    EXPECT_EQ(slots[marlowick::SLOT_SELECTION_UPPER], marlowick_test::VAR_UPPER);
    EXPECT_EQ(slots[marlowick::SLOT_SELECTION_LOWER], NOT_FOUND);
    EXPECT_EQ(slots[marlowick::SLOT_DISASM_CALL], NOT_FOUND);
}

// A signature that is not found costs only the parts that need its slot.
struct MissingCase {
    // Used both as the block to leave out of the host and as the slot expected to be empty.
    int slot;
    uint32_t lost;  // bit n: Feature n
};

class MissingSignature : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingSignature, DisablesOnlyThePartsThatNeedIt) {
    FakeHost host;
    // The second argument names the block that is not planted, so exactly one search comes up
    // empty.
    marlowick_test::plant_host_code(host, GetParam().slot);
    const marlowick::HostSlots slots = marlowick::locate_host_sites(host.window());
    EXPECT_EQ(slots[static_cast<size_t>(GetParam().slot)], NOT_FOUND);
    const uint32_t all = (1u << marlowick::FEATURE_COUNT) - 1;
    // The expected set is all parts minus the lost ones: without slot 9 only the heading colour
    // goes.
    EXPECT_EQ(marlowick::features_with_slots(slots), all & ~GetParam().lost);
}

// Each mask has the bit of one part. The hook and the panel need several slots each, while the
// colour and the refresh hang on one, 9 and 10.
constexpr uint32_t HOOK = 1u << marlowick::FEATURE_DISASSEMBLY_HOOK;
constexpr uint32_t PANEL = 1u << marlowick::FEATURE_FEATURES_PANEL;
constexpr uint32_t COLOUR = 1u << marlowick::FEATURE_HEADING_COLOUR;
constexpr uint32_t REFRESH = 1u << marlowick::FEATURE_PANE_REFRESH;

INSTANTIATE_TEST_SUITE_P(Slots, MissingSignature,
                         testing::Values(MissingCase{0, HOOK}, MissingCase{2, HOOK},
                                         MissingCase{3, HOOK}, MissingCase{4, HOOK},
                                         MissingCase{5, PANEL}, MissingCase{6, PANEL},
                                         MissingCase{7, PANEL}, MissingCase{8, PANEL},
                                         MissingCase{9, COLOUR}, MissingCase{10, REFRESH}),
                         [](const testing::TestParamInfo<MissingCase>& info) {
                             // Puts the slot number into the test name, so a failure shows which
                             // signature was missing.
                             return "slot_" + std::to_string(info.param.slot);
                         });

}  // namespace
