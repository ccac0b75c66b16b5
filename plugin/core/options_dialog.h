// The options dialog's logic and the About box's text, without Windows: which buttons are
// checked for given settings, what a click stores, and the guard against a second dialog.
// The win32 dialog procedure only applies these.
#pragma once

#include <array>

#include "../resources/options_ids.h"
#include "settings.h"

namespace marlowick {

struct ButtonState {
    int id;
    bool checked;
};

// The six buttons of the dialog: the two check boxes, then the four syntax radio buttons.
using DialogButtons = std::array<ButtonState, 6>;

// Which buttons are checked for the settings: exactly one radio button, the one of `syntax`.
DialogButtons dialog_button_states(const PluginSettings& settings);

// The index in DialogButtons of the first radio button.
constexpr int kFirstRadioButton = 2;

// Stores a click on control `id`, whose check state after the click is `checked` (the radio
// buttons ignore it: a click always chooses that syntax). Returns true when the control holds
// a setting; the caller then saves the settings at once, even when the value did not change.
bool apply_dialog_click(PluginSettings& settings, int id, bool checked);

// Keeps a second options dialog from opening while one is shown.
class DialogGuard {
public:
    // True, and the dialog counts as open, when no dialog is open.
    bool try_open() {
        if (open_) {
            return false;
        }
        open_ = true;
        return true;
    }
    void close() { open_ = false; }
    bool is_open() const { return open_; }

private:
    bool open_ = false;
};

// The About box.
extern const char kAboutCaption[];
extern const char kAboutText[];

}  // namespace marlowick
