// Patching the host: displacements relative to each instruction's end, and one protection change
// per site that gives that site back its own protection.
#include "patch.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "host_code.h"

namespace {

using marlowick::PATCH_SITES;
using marlowick_test::block_address;
using marlowick_test::FakeHost;
using marlowick_test::ProtectionChange;

constexpr marlowick::HookTargets TARGETS = {0x10001230, 0x10004560, 0x0FFF0000};
// One bit for each feature, starting at bit 0: a count of 4 would give 0xF.
constexpr uint32_t ALL = (1u << marlowick::FEATURE_COUNT) - 1;

// The displacement is target minus (address + length), modulo 2^32. A 5-byte instruction aimed at
// itself gives 0x401000 - 0x401005 = -5, which is 0xFFFFFFFB.
TEST(BranchDisplacement, CountsFromTheInstructionsEnd) {
    EXPECT_EQ(marlowick::branch_displacement(0x401000, 5, 0x401000), 0xFFFFFFFBu);
    EXPECT_EQ(marlowick::branch_displacement(0x401000, 6, 0x402006), 0x1000u);
    EXPECT_EQ(marlowick::branch_displacement(0x10000000, 5, 0x00400000), 0xF03FFFFBu);
}

class PatchHost : public testing::Test {
protected:
    // The code must be planted before the search, which reads it through the host's window.
    PatchHost() {
        marlowick_test::plant_host_code(host);
        slots = marlowick::locate_host_sites(host.window());
    }
    FakeHost host;
    marlowick::HostSlots slots;
};

TEST_F(PatchHost, RedirectsTheThreeSites) {
    const std::vector<uint8_t> before = host.image;
    const marlowick::PatchOutcome outcome = patch_host(host.services(), slots, TARGETS, ALL);
    EXPECT_EQ(outcome.features, ALL);

    // The displacement follows the opcode, which takes one byte in the 5-byte instructions and two
    // in the 6-byte one.
    EXPECT_EQ(host.word(block_address(3) + 1), TARGETS.disasm_hook - (block_address(3) + 5));
    EXPECT_EQ(host.word(block_address(5) + 2), TARGETS.features_row_hook - (block_address(5) + 6));
    EXPECT_EQ(host.word(block_address(9) + 1), TARGETS.draw_text_hook - (block_address(9) + 5));
    // The old targets are indexed by patch site, not by slot: 0, 1 and 2 belong to blocks 3, 5 and
    // 9.
    EXPECT_EQ(outcome.original_targets[0], marlowick_test::HOST_DISASM);
    EXPECT_EQ(outcome.original_targets[1], marlowick_test::HOST_ROW_BRANCH);
    EXPECT_EQ(outcome.original_targets[2], marlowick_test::HOST_DRAW);

    // Nothing but the three displacements changed.
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        changed += before[i] != host.image[i];
    }
    // Three displacements of 4 bytes make 12. A new byte can equal the old one, so the count may
    // be lower.
    EXPECT_LE(changed, 12u);
}

TEST_F(PatchHost, ProtectsEachSiteByItselfAndRestoresItsOwnProtection) {
    patch_host(host.services(), slots, TARGETS, ALL);
    std::vector<ProtectionChange> sites;
    // One list, in the order of PATCH_SITES, serves for both directions: what was made writable
    // must later get the same address, size and original protection back.
    for (const marlowick::PatchSite& site : PATCH_SITES) {
        const uint32_t address = slots[site.slot];
        sites.push_back({address, site.length, FakeHost::protection_of(address)});
    }
    EXPECT_EQ(host.made_writable, sites);
    EXPECT_EQ(host.restored, sites);
    // Stops on a wrong count, because the loop below indexes `flushed` by site.
    ASSERT_EQ(host.flushed.size(), sites.size());
    for (size_t i = 0; i < sites.size(); ++i) {
        EXPECT_EQ(host.flushed[i].address, sites[i].address);
        EXPECT_EQ(host.flushed[i].size, sites[i].size);
    }
}

TEST_F(PatchHost, ARefusedSiteIsLeftAloneAndItsPartDropped) {
    host.protection_refused_at_any = true;
    host.protection_refused_at = block_address(5);
    const uint32_t before = host.word(block_address(5) + 2);
    const marlowick::PatchOutcome outcome = patch_host(host.services(), slots, TARGETS, ALL);
    // Only the bit of the refused part is cleared; the parts whose sites were patched stay on.
    EXPECT_EQ(outcome.features, ALL & ~(1u << marlowick::FEATURE_FEATURES_PANEL));
    EXPECT_EQ(host.word(block_address(5) + 2), before);
    // A site that was not patched reports 0 as its original target.
    EXPECT_EQ(outcome.original_targets[1], 0u);
    EXPECT_EQ(host.word(block_address(3) + 1), TARGETS.disasm_hook - (block_address(3) + 5));
    // The refused site never became writable, so only the other two have a protection to restore.
    EXPECT_EQ(host.restored.size(), 2u);
}

TEST_F(PatchHost, PartsNotAskedForAreNotTouched) {
    const uint32_t only_hook = 1u << marlowick::FEATURE_DISASSEMBLY_HOOK;
    const std::vector<uint8_t> before = host.image;
    const marlowick::PatchOutcome outcome = patch_host(host.services(), slots, TARGETS, only_hook);
    EXPECT_EQ(outcome.features, only_hook);
    // Exactly one site may be opened; the ASSERT also guards the access to element 0 below.
    ASSERT_EQ(host.made_writable.size(), 1u);
    EXPECT_EQ(host.made_writable[0].address, block_address(3));
    EXPECT_TRUE(std::equal(before.begin() + 0x500, before.end(), host.image.begin() + 0x500));
}

}  // namespace
