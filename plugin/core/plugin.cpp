/*
 * Ties the host's plug-in calls to the state held in Plugin. Start-up locates the host sites,
 * patches the branches, records which features took hold and loads the settings. Menu actions and
 * shortcuts then refresh the pane's window handle, toggle a mode, save and repaint. Start-up has
 * to come first, since the later calls depend on the slots, features and settings it fills in.
 */
#include "plugin.h"

#include <cstring>

namespace marlowick {

namespace {

// Re-reads the pane's window handle from the host, when the host variable was found.
void refresh_pane_window(Plugin& plugin, const HostServices& services) {
    if (has_feature(plugin, FEATURE_PANE_REFRESH)) {
        plugin.cpu_pane_window = services.read_word(plugin.slots[SLOT_PANE_WINDOW]);
    }
}

// A window handle of 0 would repaint every window on the desktop.
void repaint_pane(const Plugin& plugin, const HostServices& services) {
    if (plugin.cpu_pane_window != 0) {
        services.repaint(plugin.cpu_pane_window);
    }
}

void run_extension(void (*extension)()) {
    if (extension != nullptr) {
        extension();
    }
}

// One host log line naming the parts that could not be set up.
void log_skipped_features(const HostServices& services, uint32_t features) {
    char line[256] = "Marlowick: host code not recognised, skipped:";
    const char* separator = " ";
    for (size_t feature = 0; feature < FEATURE_NEEDS.size(); ++feature) {
        if ((features & (1u << feature)) == 0) {
            // strncat's limit excludes the terminating zero, hence the - 1; a list too long for
            // the buffer is cut off rather than overflowing.
            std::strncat(line, separator, sizeof line - std::strlen(line) - 1);
            std::strncat(line, FEATURE_NEEDS[feature].name, sizeof line - std::strlen(line) - 1);
            separator = ", ";
        }
    }
    services.log(line);
}

}  // namespace

bool has_feature(const Plugin& plugin, Feature feature) {
    return (plugin.features & (1u << feature)) != 0;
}

int32_t plugin_data(char* buffer) {
    std::memcpy(buffer, PLUGIN_NAME, sizeof PLUGIN_NAME);
    return PLUGIN_INTERFACE_VERSION;
}

int32_t plugin_start(Plugin& plugin, const HostServices& services, const HostImage& window,
                     const HookTargets& targets) {
    services.log(LOG_BANNER);
    services.log(LOG_CREDIT);

    plugin.slots = locate_host_sites(window);
    uint32_t features = features_with_slots(plugin.slots);
    if (services.disasm == nullptr) {
        // Cleared before patching, so the disassembly call site stays untouched: the hook's line
        // logic calls the host's disassembler for every line and needs it present.
        features &= ~(1u << FEATURE_DISASSEMBLY_HOOK);
    }
    run_extension(plugin.extensions.detect_features);

    const PatchOutcome patched = patch_host(services, plugin.slots, targets, features);
    plugin.features = patched.features;
    plugin.original_targets = patched.original_targets;
    // One bit per feature: a count of 3 would give binary 111. Any bit missing after patching
    // triggers the log line.
    constexpr uint32_t ALL_FEATURES = (1u << FEATURE_COUNT) - 1;
    if (plugin.features != ALL_FEATURES) {
        log_skipped_features(services, plugin.features);
    }

    plugin.settings = load_settings(services);
    return 0;
}

int32_t plugin_menu(int32_t origin, char* buffer) {
    // For any other origin the buffer is left unwritten, yet the result is still 1.
    if (origin == 0) {
        std::memcpy(buffer, MENU_TEXT, sizeof MENU_TEXT);
    }
    return 1;
}

// Repaints through the handle already stored in the plug-in, so callers refresh it beforehand when
// they need the current window.
void save_settings(Plugin& plugin, const HostServices& services) {
    write_settings(services, plugin.settings);
    repaint_pane(plugin, services);
}

int32_t plugin_action(Plugin& plugin, const HostServices& services, int32_t action) {
    refresh_pane_window(plugin, services);
    switch (action) {
        case ACTION_GLOBAL_DISASM:
            toggle_global_disasm(plugin.settings);
            save_settings(plugin, services);
            break;
        case ACTION_LOCAL_DISASM:
            toggle_local_disasm(plugin.settings);
            save_settings(plugin, services);
            break;
        case ACTION_OPTIONS: run_extension(plugin.extensions.show_options); break;
        case ACTION_ABOUT: run_extension(plugin.extensions.show_about); break;
        default: break;
    }
    // Runs for every action, including unknown ones and those that only open a dialog.
    repaint_pane(plugin, services);
    return action;
}

int32_t plugin_shortcut(Plugin& plugin, const HostServices& services, int32_t origin, int32_t ctrl,
                        int32_t alt, int32_t shift, int32_t key) {
    if (origin != 0) {
        return 1;
    }
    // Recorded for any key from origin 0, before the filter below, so it also holds combinations
    // that are then declined with 1.
    plugin.last_shortcut = ShortcutKeys{ctrl, alt, shift, key};
    // Alt and Shift are not tested, so Ctrl+Shift+W toggles just as Ctrl+W does.
    if (ctrl != 1 || (key != 'W' && key != 'X')) {
        return 1;
    }
    // The window is read first, so that the save already repaints the right one.
    refresh_pane_window(plugin, services);
    if (key == 'W') {
        toggle_global_disasm(plugin.settings);
    } else {
        toggle_local_disasm(plugin.settings);
    }
    save_settings(plugin, services);
    repaint_pane(plugin, services);
    return 0;
}

}  // namespace marlowick
