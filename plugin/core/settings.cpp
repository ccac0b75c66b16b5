/*
 * Keeps four settings characters valid on their way from the settings file into memory. What is
 * read passes through repair_settings, so a short, damaged or missing file still gives usable
 * characters, while writing stores them as they stand. Both toggles work on the one mode
 * character, so switching one mode on switches the other off.
 */
#include "settings.h"

namespace marlowick {

namespace {

char in_range(char value, char highest) { return value >= '0' && value <= highest ? value : '0'; }

void toggle_mode(PluginSettings& settings, char on) {
    settings.mode = settings.mode == on ? '0' : on;
}

}  // namespace

void repair_settings(PluginSettings& settings) {
    settings.uppercase = in_range(settings.uppercase, '1');
    settings.syntax = in_range(settings.syntax, '3');
    settings.prefixed_numbers = in_range(settings.prefixed_numbers, '1');
    settings.mode = in_range(settings.mode, '2');
}

PluginSettings settings_from_file(PluginSettings settings, const char* bytes, int32_t count) {
    // A negative count drops the given settings for the defaults; a count of 0 keeps them, apart
    // from repairs.
    if (count < 0) {
        return PluginSettings{};
    }
    // The order must match write_settings: only its position tells what a character in the file
    // means.
    char* fields[SETTINGS_LENGTH] = {&settings.uppercase, &settings.syntax,
                                     &settings.prefixed_numbers, &settings.mode};
    for (int32_t i = 0; i < count && i < SETTINGS_LENGTH; ++i) {
        *fields[i] = bytes[i];
    }
    repair_settings(settings);
    return settings;
}

PluginSettings load_settings(const HostServices& services) {
    char bytes[SETTINGS_LENGTH] = {};
    const int32_t count = services.read_settings(bytes, SETTINGS_LENGTH);
    return settings_from_file(PluginSettings{}, bytes, count);
}

void write_settings(const HostServices& services, const PluginSettings& settings) {
    const char bytes[SETTINGS_LENGTH] = {settings.uppercase, settings.syntax,
                                         settings.prefixed_numbers, settings.mode};
    services.write_settings(bytes, SETTINGS_LENGTH);
}

void toggle_global_disasm(PluginSettings& settings) { toggle_mode(settings, '1'); }

void toggle_local_disasm(PluginSettings& settings) { toggle_mode(settings, '2'); }

}  // namespace marlowick
