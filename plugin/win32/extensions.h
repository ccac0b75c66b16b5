// The parts of the plug-in that the options dialog, the About box and the processor features
// panel provide.
#pragma once

#include <windows.h>

#include "plugin.h"

marlowick::PluginExtensions marlowick_extensions(HINSTANCE plugin_instance);
