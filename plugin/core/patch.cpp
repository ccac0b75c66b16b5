/*
 * Points each wanted branch at its hook and collects where it led before. The feature mask is both
 * input and result: a site that cannot be made writable loses its bit, and its original target
 * stays 0. Bits without a site pass through.
 */
#include "patch.h"

namespace marlowick {

PatchOutcome patch_host(const HostServices& services, const HostSlots& slots,
                        const HookTargets& targets, uint32_t features) {
    PatchOutcome outcome{features, {}};
    for (size_t i = 0; i < PATCH_SITES.size(); ++i) {
        const PatchSite& patch = PATCH_SITES[i];
        const uint32_t feature_bit = 1u << patch.feature;
        if ((features & feature_bit) == 0) {
            continue;
        }
        const uint32_t site = slots[patch.slot];
        const uint32_t displacement_address = site + patch.displacement_at;
        uint32_t previous = 0;
        if (!services.make_writable(site, patch.length, &previous)) {
            outcome.features &= ~feature_bit;
            continue;
        }
        // Must be read before the write below replaces it. Displacements count from the branch's
        // end: site 0x401000, length 5 and displacement 0x100 give 0x401105.
        outcome.original_targets[i] =
            site + patch.length + services.read_word(displacement_address);
        services.write_word(displacement_address,
                            branch_displacement(site, patch.length, targets.*patch.target));
        services.restore_protection(site, patch.length, previous);
        services.flush_code(site, patch.length);
    }
    return outcome;
}

}  // namespace marlowick
