// The plug-in's four settings characters, kept as they are stored in the settings file.
#pragma once

#include <cstdint>

#include "host_services.h"

namespace marlowick {

inline constexpr char SETTINGS_FILE_NAME[] = "Marlowick.txt";
inline constexpr int32_t SETTINGS_LENGTH = 4;

struct PluginSettings {
    char uppercase = '0';         // '1': instruction text in upper case
    char syntax = '0';            // '0' MASM, '1' GoAsm, '2' NASM, '3' GNU assembler
    char prefixed_numbers = '0';  // '1': numbers with a 0x prefix
    char mode = '0';              // '0' off, '1' GlobalDisasm, '2' LocalDisasm
};

// Sets every character that is out of its range to '0', each position by itself.
void repair_settings(PluginSettings& settings);

// The settings after a file holding `count` bytes (-1: no file) was read over `settings`.
PluginSettings settings_from_file(PluginSettings settings, const char* bytes, int32_t count);

// Reads the settings file through the host services; a missing file gives "0000".
PluginSettings load_settings(const HostServices& services);

// Writes the four characters to the settings file.
void write_settings(const HostServices& services, const PluginSettings& settings);

// GlobalDisasm and LocalDisasm switch between their own mode and off; from any other mode they
// switch straight on.
void toggle_global_disasm(PluginSettings& settings);
void toggle_local_disasm(PluginSettings& settings);

}  // namespace marlowick
