// The parts of the plug-in that the options dialog, the About box and the processor features
// panel provide.
#pragma once

#include <windows.h>

#include "host_services.h"
#include "plugin.h"

// The dialog and the panel work on `plugin` and reach the host through `services`; both live
// as long as the process.
marlowick::PluginExtensions marlowick_extensions(HINSTANCE plugin_instance,
                                                 marlowick::Plugin& plugin,
                                                 const marlowick::HostServices& services);
