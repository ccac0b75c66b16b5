#include "extensions.h"

// No options dialog, About box or features detection yet: the menu entries do nothing.
marlowick::PluginExtensions marlowick_extensions(HINSTANCE) { return {nullptr, nullptr, nullptr}; }
