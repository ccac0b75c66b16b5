// What the options dialog, the About box and the processor features panel show and do with the
// plug-in loaded: the dialog's buttons and the settings file after each click, the About box's
// text, and the register pane's lines and heading colour.
#include <cpuid.h>

#include <cstdio>
#include <cstring>

#include "host.h"

namespace {

// ---- Windows that a menu action shows modally ------------------------------------------------

// While a menu action runs its modal window, a thread timer of the host looks for the window by
// caption and hands it to `drive`, on the host's own thread, as a user's clicks would come.
struct ModalDrive {
    const char* caption;
    void (*drive)(HWND window);
    UINT_PTR timer;
    int ticks;
    HWND window;
};
ModalDrive modal;

void CALLBACK modal_tick(HWND, UINT, UINT_PTR, DWORD) {
    const HWND window = FindWindowA("#32770", modal.caption);
    if (window == nullptr) {
        if (++modal.ticks > 200) {  // 10 s
            KillTimer(nullptr, modal.timer);
            host::fail(std::string("no window \"") + modal.caption + "\" appeared");
        }
        return;
    }
    KillTimer(nullptr, modal.timer);
    modal.window = window;
    modal.drive(window);
}

// Runs menu `action` with `drive` working its window; returns the window that was driven, or
// null when none appeared.
HWND run_modal(int action, const char* caption, void (*drive)(HWND)) {
    modal = {caption, drive, SetTimer(nullptr, 0, 50, modal_tick), 0, nullptr};
    host::expect_eq(host::startup.plugin.action(0, action, nullptr), action,
                    "result of menu action " + std::to_string(action));
    KillTimer(nullptr, modal.timer);
    return modal.window;
}

// ---- Options dialog ---------------------------------------------------------------------------

struct Button {
    int id;
    const char* name;
};
// In the order of the settings they hold: uppercase, prefixed numbers, then the syntaxes '0'
// to '3'.
constexpr Button kCheckBoxes[] = {{1001, "uppercase"}, {1006, "prefixed numbers"}};
constexpr Button kSyntaxes[] = {
    {1003, "Masm"}, {1002, "GoAsm"}, {1004, "Nasm"}, {1005, "GNU assembler"}};

// The dialog's six check states as the settings say they should be: "uppercase prefixed
// masm goasm nasm gnu" as 0s and 1s.
std::string expected_checks(const std::string& settings) {
    std::string checks = {settings[0], settings[2]};
    for (char syntax = '0'; syntax <= '3'; ++syntax) {
        checks += settings[1] == syntax ? '1' : '0';
    }
    return checks;
}

std::string shown_checks(HWND dialog) {
    std::string checks;
    for (const Button& b : kCheckBoxes) {
        checks += IsDlgButtonChecked(dialog, b.id) == BST_CHECKED ? '1' : '0';
    }
    for (const Button& b : kSyntaxes) {
        checks += IsDlgButtonChecked(dialog, b.id) == BST_CHECKED ? '1' : '0';
    }
    return checks;
}

// The settings the plug-in started with: the file as the run gave it, or "0000" without one.
std::string settings_at_start() {
    const std::string& file = host::startup.settings_at_start;
    return file.empty() ? "0000" : file;
}

std::string settings_now;  // what the dialog scenario expects the settings to be

void click(HWND dialog, int id, size_t setting_position, char value, const std::string& what) {
    std::remove("Marlowick.txt");
    const int paints = host::paint_count;
    SendDlgItemMessageA(dialog, id, BM_CLICK, 0, 0);
    settings_now[setting_position] = value;
    host::expect_eq(host::settings_file(), settings_now, what + ": the settings file");
    host::expect_eq(shown_checks(dialog), expected_checks(settings_now), what + ": the buttons");
    host::expect_true(host::paint_count > paints, what + ": the pane is repainted");
}

// A second dialog would run modally inside this one: it is reported and closed at once.
HWND first_dialog;
UINT_PTR second_dialog_timer;

void CALLBACK close_second_dialog(HWND, UINT, UINT_PTR, DWORD) {
    for (HWND w = FindWindowExA(nullptr, nullptr, "#32770", "Marlowick options"); w != nullptr;
         w = FindWindowExA(nullptr, w, "#32770", "Marlowick options")) {
        if (w != first_dialog) {
            KillTimer(nullptr, second_dialog_timer);
            host::fail("a second options dialog opened");
            SendMessageA(w, WM_CLOSE, 0, 0);
            return;
        }
    }
}

void drive_options(HWND dialog) {
    host::expect_true(GetFocus() == GetDlgItem(dialog, 1001),
                      "the dialog manager gave the first check box the focus");
    host::expect_eq(shown_checks(dialog), expected_checks(settings_now), "buttons at opening");

    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 2; ++i) {
            const size_t position = i == 0 ? 0 : 2;
            const char value = settings_now[position] == '1' ? '0' : '1';
            click(dialog, kCheckBoxes[i].id, position, value, kCheckBoxes[i].name);
        }
    }
    for (char syntax : {'1', '0', '2', '3', '3'}) {  // the last: the same choice again
        const Button& b = kSyntaxes[syntax - '0'];
        click(dialog, b.id, 1, syntax, b.name);
    }

    // Another open while this one is shown does nothing: action 2 returns at once.
    first_dialog = dialog;
    second_dialog_timer = SetTimer(nullptr, 0, 50, close_second_dialog);
    host::expect_eq(host::startup.plugin.action(0, 2, nullptr), 2, "second open");
    KillTimer(nullptr, second_dialog_timer);
    host::expect_true(IsWindowVisible(dialog) != FALSE, "the dialog is still shown");

    // The procedure answers as a dialog procedure: TRUE for what it handled, FALSE for what it
    // leaves to the dialog manager.
    const auto procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
    const HWND box = GetDlgItem(dialog, 1001);
    host::expect_eq(CallWindowProcA(procedure, dialog, WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED),
                                    reinterpret_cast<LPARAM>(box)),
                    TRUE, "a click is handled");
    host::expect_eq(CallWindowProcA(procedure, dialog, WM_USER + 1, 0, 0), FALSE,
                    "another message is left to the dialog manager");

    // Closing ends the dialog; the dialog manager destroys the window once the modal loop is
    // over, not the procedure while handling the close.
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    host::expect_true(IsWindow(dialog) != FALSE, "the window outlives its WM_CLOSE");
}

void close_with_escape(HWND dialog) {
    host::expect_eq(shown_checks(dialog), expected_checks(settings_now),
                    "buttons at the next opening");
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

// ---- About box --------------------------------------------------------------------------------

void read_about(HWND box) {
    char text[1024] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the message box's text
    const std::string shown = text;
    const size_t first = shown.find("\r\n");
    const std::string credit = shown.substr(0, first);
    host::expect_true(credit.find("the Vorlane project") != std::string::npos &&
                          credit.ends_with("for Immunity Debugger v1.xx"),
                      "the credit line: \"" + credit + "\"");
    host::expect_eq(first == std::string::npos ? shown : shown.substr(first),
                    "\r\nUsing Vorlane 3.0\r\n"
                    "support SSE, SSE2, SSE3, SSSE3,SSE4.1, SSE4.2, FPU, VMX and MMX "
                    "instructions\r\n \r\nCtrl + W : Marlowick\r\n"
                    "Ctrl + X : Local Disasm on selected lines",
                    "the About text");
    host::expect_true(GetDlgItem(box, IDCANCEL) == nullptr, "no Cancel button");
    const HWND ok = GetDlgItem(box, IDOK);
    host::expect_true(ok != nullptr, "an OK button");
    SendMessageA(ok != nullptr ? ok : box, ok != nullptr ? BM_CLICK : WM_CLOSE, 0, 0);
}

// ---- Register pane ----------------------------------------------------------------------------

bool panel_in_place() { return host_missing_slot < 5 || host_missing_slot > 8; }

// The processor's vendor text and leaf-1 registers, read by the host itself.
struct Cpu {
    std::string vendor;
    unsigned ecx = 0;
    unsigned edx = 0;
};
Cpu host_cpu() {
    Cpu cpu;
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) {
        return cpu;
    }
    char vendor[13] = {};
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    cpu.vendor = vendor;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
        cpu.ecx = ecx;
        cpu.edx = edx;
    }
    return cpu;
}

const char* word(bool supported) { return supported ? "supported" : "not supported"; }

}  // namespace

HOST_SCENARIO(options_dialog) {
    settings_now = settings_at_start();
    const HWND dialog = run_modal(2, "Marlowick options", drive_options);
    host::expect_true(dialog != nullptr && IsWindow(dialog) == FALSE, "the dialog has ended");
    // The guard is released: the dialog opens again, with the settings as the clicks left them.
    host::expect_true(run_modal(2, "Marlowick options", close_with_escape) != nullptr,
                      "the dialog opens again after closing");
}

HOST_SCENARIO(about_box) {
    const std::string settings = host::settings_file();
    host::expect_true(run_modal(3, "Marlowick 2.1", read_about) != nullptr, "the About box");
    host::expect_eq(host::settings_file(), settings, "the About box leaves the settings");
}

// Lines 47 and 49 to 58 are the panel's, with attribute 0x80 and their length; every other line
// is what the host made of it before the plug-in was loaded.
HOST_SCENARIO(features_panel) {
    const Cpu cpu = host_cpu();
    const bool intel = cpu.vendor == "GenuineIntel";
    const bool amd = cpu.vendor == "AuthenticAMD";
    const std::string vendor = intel ? "INTEL" : (amd ? "AMD" : "Unknown");
    // The features that read the same bits for every vendor, and the names of the rest.
    const std::vector<std::string> expected = {
        "Technologies support information :",
        "",
        "       Processor : " + vendor,
        std::string("       SSE              : ") + word(!(intel || amd) || (cpu.edx >> 25 & 1)),
        std::string("       SSE2             : ") + word(!(intel || amd) || (cpu.edx >> 26 & 1)),
        std::string("       SSE3             : ") + word(!(intel || amd) || (cpu.ecx & 1)),
        "       SSSE3            : ",
        "       SSE4.1           : ",
        "       SSE4.2           : ",
        "       3dNow!           : ",
        "       3dNow! Extension : ",
        "       VMX              : ",
    };
    for (int line = 0; line <= 60; ++line) {
        const std::string at = "register line " + std::to_string(line);
        const host::RegisterLine shown = host::register_line(line);
        const bool panel_line = panel_in_place() && (line == 47 || (line >= 49 && line <= 58));
        if (!panel_line) {
            const host::RegisterLine& before = host::startup.register_lines_before[line];
            host::expect_eq(shown.text, before.text, at);
            host::expect_eq(shown.attribute, before.attribute, at + ": attribute");
            host::expect_eq(shown.length, before.length, at + ": length");
            continue;
        }
        const std::string& text = expected[line - 47];
        if (line <= 52) {
            host::expect_eq(shown.text, text, at);
        } else {
            host::expect_true(
                shown.text == text + "supported" || shown.text == text + "not supported",
                at + ": \"" + shown.text + "\"");
        }
        host::expect_eq(shown.attribute, 0x80, at + ": attribute");
        host::expect_eq(shown.length, shown.text.size(), at + ": length");
    }
}

// The host draws each register-pane line with a blank behind it, from a buffer that goes on
// past the drawn bytes; only the heading gets the plug-in's colour.
HOST_SCENARIO(heading_colour) {
    const HDC device = CreateCompatibleDC(nullptr);
    const HBITMAP bitmap = CreateCompatibleBitmap(device, 640, 32);
    const HGDIOBJ old = SelectObject(device, bitmap);
    const bool colour_in_place = panel_in_place() && host_missing_slot != 9;
    auto colour_after = [device](const char* text, int count) {
        SetTextColor(device, RGB(1, 2, 3));
        host_draw_line(device, 0, 0, text, count);
        return static_cast<int64_t>(GetTextColor(device));
    };
    for (int line = 0; line <= 60; ++line) {
        char text[256];
        std::memset(text, 'x', sizeof text);
        uint32_t attribute;
        const uint32_t length = host_register_line(text, &attribute, line);
        // The routine ends the text at its length; the host draws it with a blank column behind
        // and does not end it there.
        text[length] = ' ';
        const bool heading = colour_in_place && line == 47;
        host::expect_eq(colour_after(text, static_cast<int>(length) + 1),
                        heading ? 0x0099AA00 : RGB(1, 2, 3),
                        "colour of register line " + std::to_string(line));
    }
    const char heading[] = "Technologies support information : ";
    host::expect_eq(colour_after(heading, 34), RGB(1, 2, 3), "the heading without its blank");
    host::expect_eq(colour_after(heading, 36), RGB(1, 2, 3), "the heading with its zero");
    host::expect_eq(colour_after("Technologies support information : more", 39), RGB(1, 2, 3),
                    "a longer line");
    SelectObject(device, old);
    DeleteObject(bitmap);
    DeleteDC(device);
}

namespace {

UINT_PTR screenshot_timer;
int screenshot_ticks;

// Waits for screenshot.sh to take its picture, then closes the dialog.
void CALLBACK close_after_screenshot(HWND, UINT, UINT_PTR, DWORD) {
    const bool done = GetFileAttributesA("screenshot-done") != INVALID_FILE_ATTRIBUTES;
    if (done || ++screenshot_ticks > 600) {  // 30 s
        KillTimer(nullptr, screenshot_timer);
        host::expect_true(done, "the screenshot was taken");
        SendMessageA(modal.window, WM_CLOSE, 0, 0);
    }
}

// Tells screenshot.sh where the painted dialog is on the screen.
void show_for_screenshot(HWND dialog) {
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT r;
    GetWindowRect(dialog, &r);
    FILE* file = std::fopen("dialog-shown.tmp", "w");
    std::fprintf(file, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    std::fclose(file);
    MoveFileA("dialog-shown.tmp", "dialog-shown.txt");
    screenshot_ticks = 0;
    screenshot_timer = SetTimer(nullptr, 0, 50, close_after_screenshot);
}

}  // namespace

// The options dialog held open for plugin/tests/host/screenshot.sh.
HOST_SCENARIO(options_screenshot) {
    host::expect_true(run_modal(2, "Marlowick options", show_for_screenshot) != nullptr,
                      "the options dialog");
    KillTimer(nullptr, screenshot_timer);
}
