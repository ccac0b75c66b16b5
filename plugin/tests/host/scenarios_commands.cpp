// The plug-in's shortcuts and menu actions, as the user sees them: the settings file and the
// repainted pane.
#include "host.h"

// Each row starts from the mode the previous row left, so the rows cannot be reordered. W switches
// between 0 and 1, X between 0 and 2, and either key moves directly from the other's mode. The
// first three characters must already be 0 when the scenario starts.
HOST_SCENARIO(shortcuts) {
    host::set_mode('0');
    struct Case {
        int origin, ctrl, alt, shift, key;
        int result;
        const char* settings;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 'W', 0, "0001"}, {0, 1, 0, 0, 'W', 0, "0000"},
        {0, 1, 0, 0, 'X', 0, "0002"}, {0, 1, 0, 0, 'W', 0, "0001"},  // LocalDisasm to Global
        {0, 1, 0, 0, 'X', 0, "0002"}, {0, 1, 0, 0, 'X', 0, "0000"},
        {1, 1, 0, 0, 'W', 1, "0000"},  // not the main window
        {4, 1, 0, 0, 'X', 1, "0000"}, {0, 0, 0, 0, 'W', 1, "0000"},
        {0, 1, 1, 1, 'W', 0, "0001"},  // alt and shift are not tested
        {0, 1, 0, 0, 'w', 1, "0001"}, {0, 1, 0, 0, 'Q', 1, "0001"},
    };
    for (const Case& c : cases) {
        const std::string what = "shortcut origin " + std::to_string(c.origin) + " ctrl " +
                                 std::to_string(c.ctrl) + " key " + std::string(1, char(c.key));
        const int paints = host::paint_count;
        host::expect_eq(host::press(c.ctrl, c.key, c.origin, c.alt, c.shift), c.result, what);
        host::expect_eq(host::settings_file(), c.settings, what);
        // Compares both ways: an accepted key must repaint before press() returns, and a refused
        // one must not repaint at all.
        host::expect_eq(host::paint_count > paints, c.result == 0, what + ": pane repainted");
    }
    host::set_mode('0');
}

// Action 0 behaves like W and action 1 like X, again with each row building on the last. The
// unknown action 9 keeps the settings, yet its number is still returned and the pane repainted.
HOST_SCENARIO(actions) {
    host::set_mode('0');
    struct Case {
        int action;
        const char* settings;
    };
    const Case cases[] = {{0, "0001"}, {0, "0000"}, {1, "0002"}, {1, "0000"},
                          {1, "0002"}, {0, "0001"}, {9, "0001"}};
    for (const Case& c : cases) {
        const std::string what = "action " + std::to_string(c.action);
        const int paints = host::paint_count;
        host::expect_eq(host::startup.plugin.action(0, c.action, nullptr), c.action, what);
        host::expect_eq(host::settings_file(), c.settings, what);
        host::expect_true(host::paint_count > paints, what + ": pane repainted");
    }
    host::set_mode('0');
}
