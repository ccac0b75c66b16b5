// The options dialog, the About box and the processor features panel: the Windows side.
#pragma once

#include <windows.h>

#include "host_services.h"
#include "plugin.h"

namespace marlowick::win32 {

// The dialog runs from the plug-in's own module and stores into the plug-in's settings.
void bind_options(HINSTANCE plugin_instance, Plugin& plugin, const HostServices& services);
void show_options_dialog();
void show_about();

// The features row resumes the host at the plug-in's host slots.
void bind_features(const Plugin& plugin);
void detect_processor_features();

}  // namespace marlowick::win32

extern "C" {
// The target of the register pane's patched conditional jump (features_panel.cpp).
void marlowick_features_row_hook();
// The host's text-drawing call, redirected; same arguments and result as ExtTextOutA.
BOOL WINAPI marlowick_draw_text_hook(HDC device, int x, int y, UINT options, const RECT* rectangle,
                                     LPCSTR text, UINT count, const INT* spacing);
}
