// The plug-in's entry points against a fake host: start-up, settings file, menu, actions and
// shortcuts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_host.h"
#include "host_code.h"
#include "plugin.h"

namespace {

using marlowick::Plugin;
using marlowick_test::FakeHost;
using marlowick_test::settings_text;

// The tests here only hand these addresses to plugin_start; nothing in them is called.
constexpr marlowick::HookTargets TARGETS = {0x10001230, 0x10004560, 0x10007890};
// The fixture stores this in the host's window variable, and the repaint checks expect it back.
constexpr uint32_t PANE = 0x000A01B2;

// An empty optional stands for no file, which the fake host reports as -1; an empty string is a
// file of 0 bytes. Both must load as "0000", but by different paths through settings_from_file.
struct LoadCase {
    const char* name;
    std::optional<std::string> file;
    const char* loaded;
};

class LoadSettings : public testing::TestWithParam<LoadCase> {};

// Each position is checked by itself; a short file leaves the rest at '0'.
TEST_P(LoadSettings, RepairsEachCharacterByItself) {
    FakeHost host;
    host.settings_file = GetParam().file;
    EXPECT_EQ(settings_text(marlowick::load_settings(host.services())), GetParam().loaded);
}

// The highest valid characters are 1, 3, 1 and 2, so "2423" is one too high in each place, while
// '/' and '.' lie just below '0'. In "1 2\n" only the first character survives: the blank, the 2
// (too high for the third place) and the line feed each become '0'. The names become part of the
// test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadSettings,
    testing::Values(LoadCase{"missing", std::nullopt, "0000"}, LoadCase{"empty", "", "0000"},
                    LoadCase{"blank_and_line_feed", "1 2\n", "1000"},
                    LoadCase{"two_bytes", "13", "1300"}, LoadCase{"all_highest", "1312", "1312"},
                    LoadCase{"each_one_past_its_range", "2423", "0000"},
                    LoadCase{"below_zero", "/./.", "0000"},
                    LoadCase{"only_four_bytes_read", "12011", "1201"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

struct ToggleCase {
    char mode;
    char after_global;
    char after_local;
};

TEST(ToggleModes, SwitchBetweenTheirModeAndOff) {
    // These are all three modes: each toggle goes to off from its own mode and straight to its own
    // mode from the other two.
    const ToggleCase cases[] = {{'0', '1', '2'}, {'1', '0', '2'}, {'2', '1', '0'}};
    for (const ToggleCase& c : cases) {
        marlowick::PluginSettings global{'0', '0', '0', c.mode};
        marlowick::toggle_global_disasm(global);
        EXPECT_EQ(global.mode, c.after_global) << "from " << c.mode;
        marlowick::PluginSettings local{'0', '0', '0', c.mode};
        marlowick::toggle_local_disasm(local);
        EXPECT_EQ(local.mode, c.after_local) << "from " << c.mode;
    }
}

TEST(PluginData, NamesThePluginAndTheInterfaceVersion) {
    char name[32] = {};
    EXPECT_EQ(marlowick::plugin_data(name), 110);
    EXPECT_STREQ(name, "Marlowick");
}

TEST(PluginMenu, DescribesTheMainMenuOnly) {
    // The marker text shows that origin 1 does not write to the buffer, although the return value
    // is the same as for origin 0. Origin 1 must come first, since origin 0 overwrites the marker.
    char buffer[4096] = "untouched";
    EXPECT_EQ(marlowick::plugin_menu(1, buffer), 1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(marlowick::plugin_menu(0, buffer), 1);
    EXPECT_STREQ(buffer,
                 "0 Enable/Disable GlobalDisasm   Ctrl+W,1 Enable/Disable LocalDisasm   Ctrl+X,"
                 "2 Options,3 About");
}

// Gives each test a fresh fake host and plug-in. A test sets what the host should offer, such as
// its settings file, and then calls start(), because plugin_start reads the host's code and
// settings at that moment.
class Started : public testing::Test {
protected:
    // The host code and the window variable must be in the image before plugin_start searches it.
    // The argument is a HostSlot number whose code is to be missing; -1 plants everything. The
    // first extension stays null, so start-up is also run without a feature detector.
    void start(int missing_slot = -1) {
        marlowick_test::plant_host_code(host, missing_slot);
        host.set_word(marlowick_test::VAR_WINDOW, PANE);
        plugin.extensions = {nullptr, count_options, count_about};
        // The counters are static because the extensions are plain function pointers without a
        // context, so they would carry over from test to test without this reset.
        options_shown = about_shown = 0;
        EXPECT_EQ(marlowick::plugin_start(plugin, host.services(), host.window(), TARGETS), 0);
    }
    static void count_options() { ++options_shown; }
    static void count_about() { ++about_shown; }
    static inline int options_shown = 0;
    static inline int about_shown = 0;

    FakeHost host;
    Plugin plugin;
};

TEST_F(Started, LogsTwoLinesPatchesAndLoadsTheSettings) {
    host.settings_file = "1302";
    start();
    ASSERT_EQ(host.log.size(), 2u);
    // rfind with position 0 is a prefix test, so the rest of the banner may change without
    // breaking this.
    EXPECT_EQ(host.log[0].rfind("Marlowick 2.1 (using Vorlane 3)", 0), 0u);
    EXPECT_EQ(settings_text(plugin.settings), "1302");
    EXPECT_EQ(host.made_writable.size(), 3u);
    EXPECT_EQ(plugin.original_targets[1], marlowick_test::HOST_ROW_BRANCH);
}

TEST_F(Started, OneLogLineNamesWhatAMissingSignatureSkipped) {
    // Slot 1 is the selection's upper bound, which only the disassembly hook needs, so the other
    // parts must still be patched.
    start(1);
    ASSERT_EQ(host.log.size(), 3u);
    EXPECT_EQ(host.log[2], "Marlowick: host code not recognised, skipped: disassembly hook");
    // The disassembly call stays the host's; the other two sites are patched.
    ASSERT_EQ(host.made_writable.size(), 2u);
    EXPECT_NE(host.made_writable[0].address, marlowick_test::block_address(3));
}

TEST_F(Started, WithoutTheHostDisassemblerTheHookIsSkipped) {
    // A changed copy of the services is passed, so start() cannot be used here. All host code is
    // planted; the missing disassembler alone must skip the hook, with the same log line as a
    // missing signature.
    marlowick::HostServices services = host.services();
    services.disasm = nullptr;
    marlowick_test::plant_host_code(host);
    marlowick::plugin_start(plugin, services, host.window(), TARGETS);
    ASSERT_EQ(host.log.size(), 3u);
    EXPECT_EQ(host.log[2], "Marlowick: host code not recognised, skipped: disassembly hook");
}

struct ActionCase {
    int32_t action;
    char mode_before;
    char mode_after;
    bool saves;
};

TEST_F(Started, ActionsToggleSaveAndRepaintThePane) {
    start();
    // Action 7 is not in the menu: it must change and save nothing, yet still repaint and return
    // its own number. Actions 2 and 3 occur once each, which is why both counters must end at 1.
    const ActionCase cases[] = {{0, '0', '1', true},  {0, '1', '0', true},  {0, '2', '1', true},
                                {1, '0', '2', true},  {1, '2', '0', true},  {1, '1', '2', true},
                                {2, '1', '1', false}, {3, '2', '2', false}, {7, '1', '1', false}};
    for (const ActionCase& c : cases) {
        plugin.settings = {'1', '3', '0', c.mode_before};
        // Clearing the file and the repaints for each case makes sure that what is found
        // afterwards comes from this action.
        host.settings_file.reset();
        host.repaints.clear();
        EXPECT_EQ(marlowick::plugin_action(plugin, host.services(), c.action), c.action);
        EXPECT_EQ(plugin.settings.mode, c.mode_after) << "action " << c.action;
        EXPECT_EQ(host.settings_file.has_value(), c.saves) << "action " << c.action;
        if (c.saves) {
            EXPECT_EQ(*host.settings_file, std::string("130") + c.mode_after);
        }
        // Only the last repaint is checked, since an action that saves may repaint more than once.
        ASSERT_FALSE(host.repaints.empty());
        EXPECT_EQ(host.repaints.back(), PANE);
    }
    EXPECT_EQ(options_shown, 1);
    EXPECT_EQ(about_shown, 1);
}

struct ShortcutCase {
    int32_t origin, ctrl, alt, shift, key;
    char mode_before;
    int32_t result;
    char mode_after;
};

TEST_F(Started, ShortcutsCtrlWAndCtrlXFromTheMainWindowOnly) {
    start();
    // The refused rows pin the limits: another origin, ctrl of 0 or 2 instead of exactly 1, a
    // lower-case 'w', and a key without a meaning. Each must return 1 and leave the mode, the file
    // and the pane alone.
    const ShortcutCase cases[] = {
        {0, 1, 0, 0, 'W', '0', 0, '1'}, {0, 1, 0, 0, 'W', '1', 0, '0'},
        {0, 1, 0, 0, 'W', '2', 0, '1'}, {0, 1, 0, 0, 'X', '0', 0, '2'},
        {0, 1, 0, 0, 'X', '2', 0, '0'}, {0, 1, 0, 0, 'X', '1', 0, '2'},
        {0, 1, 1, 1, 'W', '0', 0, '1'},  // alt and shift are not tested
        {1, 1, 0, 0, 'W', '0', 1, '0'}, {5, 1, 0, 0, 'X', '0', 1, '0'},
        {0, 0, 0, 0, 'W', '0', 1, '0'}, {0, 2, 0, 0, 'W', '0', 1, '0'},
        {0, 1, 0, 0, 'w', '0', 1, '0'}, {0, 1, 0, 0, 'Y', '1', 1, '1'},
    };
    for (const ShortcutCase& c : cases) {
        plugin.settings.mode = c.mode_before;
        host.settings_file.reset();
        host.repaints.clear();
        EXPECT_EQ(marlowick::plugin_shortcut(plugin, host.services(), c.origin, c.ctrl, c.alt,
                                             c.shift, c.key),
                  c.result);
        EXPECT_EQ(plugin.settings.mode, c.mode_after);
        const bool handled = c.result == 0;
        EXPECT_EQ(host.settings_file.has_value(), handled);
        EXPECT_EQ(host.repaints.empty(), !handled);
        if (handled) {
            // The mode is the last of the four characters in the file.
            EXPECT_EQ(host.settings_file->back(), c.mode_after);
            EXPECT_EQ(host.repaints.front(), PANE) << "the save repaints the window just read";
        }
    }
}

TEST_F(Started, WithoutThePaneWindowNothingIsRepainted) {
    // Slot 10 holds the pane's window variable. Losing it must stop the repaints but not the
    // toggling or saving.
    start(10);
    EXPECT_EQ(marlowick::plugin_shortcut(plugin, host.services(), 0, 1, 0, 0, 'W'), 0);
    EXPECT_EQ(marlowick::plugin_action(plugin, host.services(), 1), 1);
    EXPECT_TRUE(host.repaints.empty());
    // No file was there at start, so the mode began at '0'; Ctrl+W made it '1' and action 1 then
    // made it '2'.
    EXPECT_EQ(*host.settings_file, "0002");
}

}  // namespace
