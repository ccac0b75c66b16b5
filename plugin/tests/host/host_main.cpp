// The test host's main program: its exports for the plug-in, the disassembly pane, loading the
// plug-in in host order and running the scenarios named on the command line.
//
//     host.exe PLUGIN.dll SCENARIO...
//
// prints "ok NAME" or "not ok NAME" with the failed checks for each scenario, then a summary
// line, and exits non-zero when a check failed.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "host.h"

namespace host {

// Loads the plug-in in the host's call order, then runs the named scenarios one after another in
// this single process, all sharing the globals below. A scenario calls show(), which puts bytes in
// the debuggee area, sets the view and forces a paint; the paint handler has host_paint_lines walk
// the lines, and host_store_line collects each one in painted, which show() returns. Checks add to
// failures, which main empties before each scenario and prints after it.
Startup startup;
std::vector<std::string> log_lines;
std::vector<int32_t> disasm_sizes;
int paint_count = 0;

namespace {

std::vector<PaneLine> painted;
std::vector<std::string> failures;
uint8_t* debuggee_area;
uint32_t view_address;
int view_lines;

// Scenarios register from static initialisers in other source files, whose order across files is
// not defined. Keeping the map inside the function builds it on first use, so it exists whenever
// registration happens.
std::map<std::string, void (*)()>& scenarios() {
    static std::map<std::string, void (*)()> registry;
    return registry;
}

std::string trimmed(const char* text) {
    std::string line = text;
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

LRESULT CALLBACK pane_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_PAINT) {
        return DefWindowProcA(window, message, wparam, lparam);
    }
    PAINTSTRUCT paint;
    const HDC device = BeginPaint(window, &paint);
    // Emptied on every paint, so painted holds just the latest pass and not the sum of several
    // repaints.
    painted.clear();
    // view_lines is 0 until the first show(), so a paint caused by creating the window draws no
    // lines.
    if (view_lines > 0) {
        host_paint_lines(view_address, view_lines);
    }
    int y = 0;
    for (const PaneLine& line : painted) {
        const std::string shown = line.dump + "  " + line.text;
        host_draw_line(device, 0, y, shown.c_str(), static_cast<int>(shown.size()));
        y += 16;
    }
    EndPaint(window, &paint);
    // Counted once the paint is complete; scenarios compare the count before and after a command
    // to see whether it repainted.
    ++paint_count;
    return 0;
}

// Returns at most 64 bytes, unchanged because of binary mode. A missing file and an empty one both
// give "", so callers can't tell them apart.
std::string read_file(const char* name) {
    FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return "";
    }
    char bytes[64];
    const size_t count = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    return std::string(bytes, count);
}

template <typename Function>
Function entry(HMODULE module, const char* name) {
    auto address = reinterpret_cast<void (*)()>(GetProcAddress(module, name));
    // A missing export ends the whole process with status 1 before any scenario has run.
    if (address == nullptr) {
        std::printf("not ok load: %s is not exported\n", name);
        std::exit(1);
    }
    return reinterpret_cast<Function>(address);
}

}  // namespace

uint8_t* debuggee() { return debuggee_area; }

// The area is refilled with nop each time, so nothing remains from an earlier call and decoding
// past the given bytes meets 0x90. The caller must keep at + bytes.size() within DEBUGGEE_SIZE,
// since the copy does not check it.
std::vector<PaneLine> show(const std::vector<uint8_t>& bytes, int lines, size_t at) {
    std::memset(debuggee_area, 0x90, DEBUGGEE_SIZE);
    std::memcpy(debuggee_area + at, bytes.data(), bytes.size());
    view_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(debuggee_area + at));
    view_lines = lines;
    const HWND window = reinterpret_cast<HWND>(uintptr_t{host_pane_window});
    // UpdateWindow sends WM_PAINT straight to the window procedure, without a message loop, but
    // only if some area is invalid. Both calls are therefore needed for painted to be current on
    // return.
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    return painted;
}

const std::vector<PaneLine>& pane() { return painted; }

RegisterLine register_line(int line) {
    char text[256];
    std::memset(text, 'x', sizeof text);  // what the routine leaves alone shows
    uint32_t attribute = 0xDEADBEEF;
    const uint32_t length = host_register_line(text, &attribute, line);
    // The length is bounded because the buffer has no terminator of its own: if the routine wrote
    // none, all 256 characters are returned.
    return {std::string(text, strnlen(text, sizeof text)), attribute, length};
}

std::string settings_file() { return read_file("Marlowick.txt"); }

int press(int ctrl, int key, int origin, int alt, int shift) {
    return startup.plugin.shortcut(origin, ctrl, alt, shift, key, nullptr);
}

// Reads the mode from the fourth character of the settings file, taking any other file length as
// '0', and presses the key that leads to the wanted mode. From '2' to '0' that is X, from '1' to
// '0' it is W. The next pass reads the file again to confirm the change.
void set_mode(char mode) {
    for (int tries = 0; tries < 3; ++tries) {
        const std::string settings = settings_file();
        const char now = settings.size() == 4 ? settings[3] : '0';
        if (now == mode) {
            return;
        }
        press(1, mode == '2' || (mode == '0' && now == '2') ? 'X' : 'W');
    }
    fail(std::string("could not set the mode to ") + mode);
}

void fail(const std::string& what) { failures.push_back(what); }

void expect_true(bool condition, const std::string& what) {
    if (!condition) {
        fail(what);
    }
}

void expect_eq(const std::string& actual, const std::string& expected, const std::string& what) {
    if (actual != expected) {
        fail(what + ": expected \"" + expected + "\", got \"" + actual + "\"");
    }
}

void expect_eq(int64_t actual, int64_t expected, const std::string& what) {
    if (actual != expected) {
        fail(what + ": expected " + std::to_string(expected) + ", got " + std::to_string(actual));
    }
}

void expect_lines(const std::vector<PaneLine>& lines, const std::vector<std::string>& texts,
                  const std::string& what) {
    expect_eq(static_cast<int64_t>(lines.size()), static_cast<int64_t>(texts.size()),
              what + ": lines");
    // Stops at the shorter list; the count check above has already reported any surplus or lacking
    // lines.
    for (size_t i = 0; i < lines.size() && i < texts.size(); ++i) {
        expect_eq(lines[i].text, texts[i], what + ": line " + std::to_string(i));
    }
}

// The result only gives HOST_SCENARIO a value to initialise its static with. A second registration
// under the same name replaces the first.
bool register_scenario(const char* name, void (*run)()) {
    scenarios()[name] = run;
    return true;
}

}  // namespace host

extern "C" {

// The host's exports that the plug-in looks up.
void __cdecl Addtolist(long, int, const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    host::log_lines.emplace_back(line);
}

// The host's own disassembler: a dump of up to three bytes grouped as "8B45 08" and a text of
// its own.
int32_t __cdecl Disasm(const uint8_t* code, int32_t size, uint32_t, void*, char* result, int32_t,
                       uint32_t) {
    host::disasm_sizes.push_back(size);
    // The step is at least 1 even for a zero or negative size: 16 gives 3, 2 gives 2, and 0 or -1
    // gives 1.
    const int32_t length = size >= 3 ? 3 : (size > 0 ? size : 1);
    // The dump field starts at offset 4 and the text field at 260. The dump is emptied first
    // because each byte is appended at the current strlen.
    char* dump = result + 4;
    dump[0] = 0;
    for (int32_t i = 0; i < length; ++i) {
        std::sprintf(dump + std::strlen(dump), i == 2 ? " %02X" : "%02X", code[i]);
    }
    std::sprintf(result + 260, "host %02X", code[0]);
    return length;
}

void host_store_line(uint32_t address, int32_t length) {
    // The strings are copied out of host_line_result, so a later line written to that buffer
    // cannot alter those already collected.
    host::painted.push_back(
        {address, length, host_line_result + 4, host::trimmed(host_line_result + 260)});
}

int host_vformat(char* text, const char* format, va_list arguments) {
    return std::vsprintf(text, format, arguments);
}

void host_make_window(uint32_t* window, HINSTANCE instance) {
    WNDCLASSA pane_class = {};
    pane_class.lpfnWndProc = host::pane_procedure;
    pane_class.hInstance = instance;
    pane_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    pane_class.lpszClassName = "MarlowickTestPane";
    RegisterClassA(&pane_class);
    const HWND handle = CreateWindowA("MarlowickTestPane", "CPU", WS_OVERLAPPEDWINDOW, 0, 0, 640,
                                      480, nullptr, nullptr, instance, nullptr);
    *window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

}  // extern "C"

int main(int argc, char** argv) {
    using namespace host;
    if (argc < 3) {
        std::fprintf(stderr, "usage: host PLUGIN.dll SCENARIO...\n");
        return 2;
    }
    // The file and the code bytes must be captured before LoadLibraryA, because the plug-in may
    // rewrite the settings and patches the code.
    startup.settings_at_start = read_file("Marlowick.txt");
    startup.code_before.assign(host_code_begin, host_code_end);

    // The host runs its own routines before any plug-in is there.
    host_process_handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetCurrentProcess()));
    debuggee_area =
        static_cast<uint8_t*>(VirtualAlloc(nullptr, DEBUGGEE_SIZE, MEM_COMMIT, PAGE_READWRITE));
    host_create_pane(GetModuleHandleA(nullptr), 0, SW_SHOWNOACTIVATE);
    // These routines run once unpatched, and the register lines are kept as the baseline to
    // compare with the plug-in's.
    host_check_selection();
    host_option_flags(0);
    host_option_flags(1);
    for (int line = 0; line < REGISTER_LINES; ++line) {
        startup.register_lines_before.push_back(register_line(line));
    }

    // Host order: name and version, start-up, menu.
    startup.module = LoadLibraryA(argv[1]);
    if (startup.module == nullptr) {
        std::printf("not ok load: %s does not load (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    PluginEntries& plugin = startup.plugin;
    plugin.data = entry<decltype(plugin.data)>(startup.module, "_IMMDBG_Plugindata");
    plugin.init = entry<decltype(plugin.init)>(startup.module, "_IMMDBG_Plugininit");
    plugin.menu = entry<decltype(plugin.menu)>(startup.module, "_IMMDBG_Pluginmenu");
    plugin.action = entry<decltype(plugin.action)>(startup.module, "_IMMDBG_Pluginaction");
    plugin.shortcut = entry<decltype(plugin.shortcut)>(startup.module, "_IMMDBG_Pluginshortcut");
    startup.data_result = plugin.data(startup.name);
    // The version that the data call returned is handed on to init, so the two calls cannot be
    // swapped.
    startup.init_result = plugin.init(startup.data_result, nullptr, 0);
    startup.menu_result = plugin.menu(0, startup.menu, nullptr);

    int passed = 0;
    int failed = 0;
    // Settings and globals carry over from one scenario to the next, so the order on the command
    // line matters. An unknown name counts as a failed scenario.
    for (int i = 2; i < argc; ++i) {
        const auto found = scenarios().find(argv[i]);
        failures.clear();
        if (found == scenarios().end()) {
            fail("no such scenario");
        } else {
            found->second();
        }
        std::printf("%s %s\n", failures.empty() ? "ok" : "not ok", argv[i]);
        for (const std::string& failure : failures) {
            std::printf("    %s\n", failure.c_str());
        }
        ++(failures.empty() ? passed : failed);
    }
    std::printf("host: %d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
