// The plug-in's state and its entry points, apart from the Windows layer that exports them.
#pragma once

#include <array>
#include <cstdint>

#include "host_services.h"
#include "patch.h"
#include "settings.h"
#include "signatures.h"
#include "vorlane.h"

namespace marlowick {

inline constexpr char PLUGIN_NAME[] = "Marlowick";
inline constexpr int32_t PLUGIN_INTERFACE_VERSION = 110;
inline constexpr char MENU_TEXT[] =
    "0 Enable/Disable GlobalDisasm   Ctrl+W,1 Enable/Disable LocalDisasm   Ctrl+X,2 Options,"
    "3 About";
inline constexpr char LOG_BANNER[] = "Marlowick 2.1 (using Vorlane 3) - the Vorlane project, 2026";
inline constexpr char LOG_CREDIT[] =
    "Marlowick and the Vorlane disassembler engine are written by the Vorlane project";
inline constexpr uint32_t CODE_BUFFER_SIZE = 200;

// Menu actions.
enum Action : int32_t {
    ACTION_GLOBAL_DISASM = 0,
    ACTION_LOCAL_DISASM = 1,
    ACTION_OPTIONS = 2,
    ACTION_ABOUT = 3,
};

// Filled in by the options dialog, the About box and the processor features panel; an empty
// entry does nothing.
struct PluginExtensions {
    void (*detect_features)();  // start-up, before the host is patched
    void (*show_options)();     // menu action 2
    void (*show_about)();       // menu action 3
};

struct ShortcutKeys {
    int32_t ctrl = 0;
    int32_t alt = 0;
    int32_t shift = 0;
    int32_t key = 0;
};

constexpr HostSlots no_host_slots() {
    HostSlots slots{};
    for (uint32_t& slot : slots) {
        slot = NOT_FOUND;
    }
    return slots;
}

struct Plugin {
    PluginSettings settings;
    HostSlots slots = no_host_slots();
    uint32_t features = 0;  // bit n: Feature n found and in place
    std::array<uint32_t, PATCH_SITES.size()> original_targets{};
    uint32_t cpu_pane_window = 0;
    ShortcutKeys last_shortcut;
    InstructionRecord record{};
    uint8_t code[CODE_BUFFER_SIZE] = {};
    int32_t last_length = 0;
    PluginExtensions extensions{};
};

bool has_feature(const Plugin& plugin, Feature feature);

// Copies the plug-in's name into `buffer` and returns the interface version.
int32_t plugin_data(char* buffer);

// Start-up: log lines, host sites, processor features, patches, settings. `window` is the host
// image's search window. Returns 0.
int32_t plugin_start(Plugin& plugin, const HostServices& services, const HostImage& window,
                     const HookTargets& targets);

// The main menu's description for origin 0; returns 1 for every origin.
int32_t plugin_menu(int32_t origin, char* buffer);

// Runs a menu action and repaints the pane; returns the action number.
int32_t plugin_action(Plugin& plugin, const HostServices& services, int32_t action);

// Ctrl+W and Ctrl+X from the main window (origin 0) toggle the modes and return 0; everything
// else returns 1.
int32_t plugin_shortcut(Plugin& plugin, const HostServices& services, int32_t origin, int32_t ctrl,
                        int32_t alt, int32_t shift, int32_t key);

// Writes the settings file and repaints the disassembly pane.
void save_settings(Plugin& plugin, const HostServices& services);

// The disassembly hook: the host's disassembler call for one pane line, with the engine's text and
// length in its place when the mode asks for them.
int32_t disassemble_line(Plugin& plugin, const HostServices& services, const DisasmCall& call);

}  // namespace marlowick
