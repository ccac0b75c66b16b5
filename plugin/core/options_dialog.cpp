/*
 * Translates between the stored settings and the dialog's six buttons, in both directions. One
 * table pairs each syntax button's id with its settings character, so the radio button shown as
 * checked and the value stored by a click come from the same row. Both functions work only on the
 * settings passed in and keep no state.
 */
#include "options_dialog.h"

namespace marlowick {

namespace {

struct SyntaxButton {
    int id;
    char syntax;
};

// In the dialog's order, top to bottom.
constexpr SyntaxButton kSyntaxButtons[] = {
    {IDC_SYNTAX_GOASM, '1'},
    {IDC_SYNTAX_MASM, '0'},
    {IDC_SYNTAX_NASM, '2'},
    {IDC_SYNTAX_ATT, '3'},
};

}  // namespace

DialogButtons dialog_button_states(const PluginSettings& settings) {
    DialogButtons buttons{{
        {IDC_UPPERCASE, settings.uppercase == '1'},
        {IDC_PREFIXED_NUMBERS, settings.prefixed_numbers == '1'},
    }};
    for (int i = 0; i < 4; ++i) {
        // Row i lands at index 2 + i, after the two check boxes: with syntax '0', row 1 matches,
        // so index 3 is checked.
        buttons[kFirstRadioButton + i] = {kSyntaxButtons[i].id,
                                          settings.syntax == kSyntaxButtons[i].syntax};
    }
    return buttons;
}

bool apply_dialog_click(PluginSettings& settings, int id, bool checked) {
    switch (id) {
        case IDC_UPPERCASE: settings.uppercase = checked ? '1' : '0'; return true;
        case IDC_PREFIXED_NUMBERS: settings.prefixed_numbers = checked ? '1' : '0'; return true;
        default: break;
    }
    for (const SyntaxButton& button : kSyntaxButtons) {
        if (button.id == id) {
            settings.syntax = button.syntax;
            return true;
        }
    }
    return false;
}

const char kAboutCaption[] = "Marlowick 2.1";

const char kAboutText[] =
    "Marlowick, by the Vorlane project, for Immunity Debugger v1.xx\r\n"
    "Using Vorlane 3.0\r\n"
    "support SSE, SSE2, SSE3, SSSE3,SSE4.1, SSE4.2, FPU, VMX and MMX instructions\r\n"
    " \r\n"
    "Ctrl + W : Marlowick\r\n"
    "Ctrl + X : Local Disasm on selected lines";

}  // namespace marlowick
