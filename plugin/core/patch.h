// Redirecting the host's three branch sites to the plug-in's hooks.
#pragma once

#include <array>
#include <cstdint>

#include "host_services.h"
#include "signatures.h"

namespace marlowick {

// Where the patched branches lead.
struct HookTargets {
    uint32_t disasm_hook;
    uint32_t features_row_hook;
    uint32_t draw_text_hook;
};

// One patched branch: the slot of its site, the part it serves, the instruction's length and
// where its 32-bit displacement sits.
struct PatchSite {
    HostSlot slot;
    Feature feature;
    uint8_t length;
    uint8_t displacement_at;
    uint32_t HookTargets::*target;
};

inline constexpr std::array<PatchSite, 3> PATCH_SITES = {{
    {SLOT_DISASM_CALL, FEATURE_DISASSEMBLY_HOOK, 5, 1, &HookTargets::disasm_hook},  // E8 rel32
    {SLOT_FEATURES_JUMP, FEATURE_FEATURES_PANEL, 6, 2, &HookTargets::features_row_hook},  // 0F 85
    {SLOT_DRAW_CALL, FEATURE_HEADING_COLOUR, 5, 1, &HookTargets::draw_text_hook},  // E8 rel32
}};

// The displacement of a branch at `site`, `length` bytes long, that leads to `target`.
constexpr uint32_t branch_displacement(uint32_t site, uint32_t length, uint32_t target) {
    return target - (site + length);
}

struct PatchOutcome {
    uint32_t features;  // the parts of `features` whose branch now leads to the plug-in
    // Where each site of PATCH_SITES led before, 0 for a site left alone.
    std::array<uint32_t, PATCH_SITES.size()> original_targets;
};

// Rewrites the site of every part in `features` (bit n: Feature n) that has one. Each site is
// made writable by itself, written, given back its own previous protection and flushed from the
// instruction cache; a site whose protection cannot be changed is left alone and its part
// dropped. Parts without a site stay as they are.
PatchOutcome patch_host(const HostServices& services, const HostSlots& slots,
                        const HookTargets& targets, uint32_t features);

}  // namespace marlowick
