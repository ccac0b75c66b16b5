// The plug-in's four settings characters, as stored in the settings file.
#pragma once

namespace marlowick {

struct PluginSettings {
    char uppercase = '0';
    char syntax = '0';
    char prefixed_numbers = '0';
    char mode = '0';
};

}  // namespace marlowick
