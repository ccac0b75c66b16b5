/*
 * Gives the options dialog and the features panel their plug-in state before handing out the
 * functions for detection, the dialog and the About box.
 */
#include "extensions.h"

#include "panel.h"

marlowick::PluginExtensions marlowick_extensions(HINSTANCE plugin_instance,
                                                 marlowick::Plugin& plugin,
                                                 const marlowick::HostServices& services) {
    using namespace marlowick::win32;
    bind_options(plugin_instance, plugin, services);
    bind_features(plugin);
    return {detect_processor_features, show_options_dialog, show_about};
}
