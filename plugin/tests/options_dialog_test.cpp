/*
 * Checks the options dialog's logic and the About text without opening a window. Settings are
 * written as four-character strings, turned into a PluginSettings, passed to the function under
 * test and compared as text again. One direction derives the check states from the settings, the
 * other applies a click to the settings and reports whether they need saving. The guard against a
 * second dialog and the About box's lines are tested on their own.
 */
#include "options_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marlowick {
namespace {

// The characters are uppercase, syntax, prefixed numbers and mode, in that order. The array
// reference takes exactly four characters and the terminator, so a literal of another length does
// not compile.
PluginSettings settings_of(const char (&text)[5]) { return {text[0], text[1], text[2], text[3]}; }

std::string text_of(const PluginSettings& s) {
    return {s.uppercase, s.syntax, s.prefixed_numbers, s.mode};
}

// The checked buttons in dialog order: uppercase, prefixed, GoAsm, Masm, Nasm, GNU.
std::string checks(const DialogButtons& buttons) {
    std::string s;
    for (const ButtonState& b : buttons) {
        s += b.checked ? '1' : '0';
    }
    return s;
}

TEST(OptionsDialog, ButtonsOfTheSettings) {
    // Only the ids matter here, so the settings are left value-initialised.
    DialogButtons ids = dialog_button_states({});
    std::vector<int> order;
    for (const ButtonState& b : ids) {
        order.push_back(b.id);
    }
    EXPECT_EQ(order, (std::vector<int>{1001, 1006, 1002, 1003, 1004, 1005}));

    // Syntax values do not follow button order: '0' is Masm, the fourth button, and '1' is GoAsm,
    // the third. So "1312" checks uppercase, prefixed and GNU, giving "110001", while its mode '2'
    // shows nowhere.
    struct Case {
        const char settings[5];
        const char* checks;
    } cases[] = {
        {"0000", "000100"}, {"1010", "110100"}, {"0122", "001000"},
        {"1312", "110001"}, {"0002", "000100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        EXPECT_EQ(checks(dialog_button_states(settings_of(c.settings))), c.checks);
    }
}

// A click stores the button's setting and asks for a save; the mode is never touched.
TEST(OptionsDialog, ClickStoresItsSetting) {
    struct Case {
        const char before[5];
        int id;
        bool checked;
        const char after[5];
    } cases[] = {
        {"0002", IDC_UPPERCASE, true, "1002"},
        {"1312", IDC_UPPERCASE, false, "0312"},
        {"0001", IDC_PREFIXED_NUMBERS, true, "0011"},
        {"1312", IDC_PREFIXED_NUMBERS, false, "1302"},
        {"0000", IDC_SYNTAX_GOASM, true, "0100"},
        {"1312", IDC_SYNTAX_MASM, true, "1012"},
        {"0101", IDC_SYNTAX_NASM, true, "0201"},
        {"0000", IDC_SYNTAX_ATT, true, "0300"},
        // A radio click chooses its syntax whatever check state it reports, and the same
        // choice again still asks for a save.
        {"0100", IDC_SYNTAX_GOASM, false, "0100"},
        {"0300", IDC_SYNTAX_ATT, true, "0300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " id " + std::to_string(c.id));
        PluginSettings s = settings_of(c.before);
        // The settings are changed in place, and the result asks for the save. Comparing all four
        // characters also shows that the other settings kept their values.
        EXPECT_TRUE(apply_dialog_click(s, c.id, c.checked));
        EXPECT_EQ(text_of(s), c.after);
    }
}

TEST(OptionsDialog, ControlsWithoutSettingChangeNothing) {
    // 1 and 2 are the standard OK and Cancel ids, and 1007 lies just past the last button. Each is
    // sent as checked, so a stray match would alter the settings or return true.
    for (int id : {IDC_SYNTAX_GROUP, IDD_OPTIONS, 0, 1, 2, 1007}) {
        SCOPED_TRACE(id);
        PluginSettings s = settings_of("1312");
        EXPECT_FALSE(apply_dialog_click(s, id, true));
        EXPECT_EQ(text_of(s), "1312");
    }
}

TEST(OptionsDialog, SecondOpenRefusedUntilClosed) {
    DialogGuard guard;
    EXPECT_TRUE(guard.try_open());
    // The refused attempt must not count as an opening: the single close below is enough to free
    // the guard.
    EXPECT_FALSE(guard.try_open());
    EXPECT_TRUE(guard.is_open());
    guard.close();
    EXPECT_FALSE(guard.is_open());
    EXPECT_TRUE(guard.try_open());
}

TEST(AboutBox, CaptionAndSixLines) {
    EXPECT_STREQ(kAboutCaption, "Marlowick 2.1");
    std::string text = kAboutText;
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        size_t end = text.find("\r\n", start);
        // On the last line `end` is npos, and substr cuts the huge count down to what remains.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    // This has to stop the test, since the checks below index the lines directly.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("Vorlane project"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("for Immunity Debugger v1.xx")) << lines[0];
    EXPECT_EQ(lines[1], "Using Vorlane 3.0");
    EXPECT_EQ(lines[2],
              "support SSE, SSE2, SSE3, SSSE3,SSE4.1, SSE4.2, FPU, VMX and MMX instructions");
    EXPECT_EQ(lines[3], " ");
    EXPECT_EQ(lines[4], "Ctrl + W : Marlowick");
    EXPECT_EQ(lines[5], "Ctrl + X : Local Disasm on selected lines");
    for (const std::string& line : lines) {
        // Splitting removed only whole "\r\n" pairs, so a lone carriage return or line feed would
        // still be found here.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace marlowick
