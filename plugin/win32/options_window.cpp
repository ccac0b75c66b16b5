// The options dialog and the About box.
#include <windows.h>

#include "options_dialog.h"
#include "panel.h"

namespace marlowick::win32 {

namespace {

HINSTANCE dialog_instance;
Plugin* dialog_plugin;
const HostServices* dialog_services;
DialogGuard dialog_guard;

void show_buttons(HWND window, const PluginSettings& settings) {
    for (const ButtonState& button : dialog_button_states(settings)) {
        CheckDlgButton(window, button.id, button.checked ? BST_CHECKED : BST_UNCHECKED);
    }
}

// A dialog procedure: TRUE for a message it handled, FALSE to leave it to the dialog manager.
INT_PTR CALLBACK options_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: show_buttons(window, dialog_plugin->settings); return TRUE;
        case WM_CLOSE: EndDialog(window, 0); return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wparam);
            if (id == IDCANCEL) {  // Escape closes the dialog as its close box does
                EndDialog(window, 0);
                return TRUE;
            }
            if (HIWORD(wparam) != BN_CLICKED) {
                return FALSE;
            }
            const bool checked = IsDlgButtonChecked(window, id) == BST_CHECKED;
            if (!apply_dialog_click(dialog_plugin->settings, id, checked)) {
                return FALSE;
            }
            // A radio click leaves its button checked and the other three cleared.
            show_buttons(window, dialog_plugin->settings);
            save_settings(*dialog_plugin, *dialog_services);
            return TRUE;
        }
        default: return FALSE;
    }
}

}  // namespace

void bind_options(HINSTANCE plugin_instance, Plugin& plugin, const HostServices& services) {
    dialog_instance = plugin_instance;
    dialog_plugin = &plugin;
    dialog_services = &services;
}

void show_options_dialog() {
    if (!dialog_guard.try_open()) {
        return;
    }
    // Modal, with no owner window. The guard is released when the dialog has ended, and also
    // when it could not be created.
    DialogBoxParamA(dialog_instance, MAKEINTRESOURCEA(IDD_OPTIONS), nullptr, options_dialog_proc,
                    0);
    dialog_guard.close();
}

void show_about() { MessageBoxA(nullptr, kAboutText, kAboutCaption, MB_OK); }

}  // namespace marlowick::win32
