// The test host: a program that offers the plug-in what the debugger does (its exports, the code
// sites it patches, a disassembly pane) and runs scenarios against the loaded plug-in.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// host_code.S: the routines and variables the plug-in finds by signature.
extern const int32_t host_missing_slot;  // the slot this build has no signature for, or -1
extern uint32_t host_process_handle;
extern uint32_t host_selection_upper;
extern uint32_t host_selection_lower;
extern uint32_t host_option;
extern uint32_t host_pane_window;
extern uint32_t host_paint_address;
extern int32_t host_line_size;
extern uint8_t host_paint_finished;
extern char host_line_result[1024];
extern uint8_t host_code_begin[];
extern uint8_t host_code_end[];
extern uint8_t host_site_disasm_call[];
extern uint8_t host_site_features_jump[];
extern uint8_t host_site_draw_call[];
void host_check_selection();
void host_paint_lines(uint32_t address, int count);
uint32_t host_option_flags(int by_value);
uint32_t host_register_line(char* text, uint32_t* attribute, int line);
BOOL host_draw_line(HDC device, int x, int y, const char* text, int count);
void host_create_pane(HINSTANCE instance, int unused, int show);

// host_main.cpp: called from host_code.S.
void host_store_line(uint32_t address, int32_t length);
int host_vformat(char* text, const char* format, va_list arguments);
void host_make_window(uint32_t* window, HINSTANCE instance);
}

namespace host {

// One line of the disassembly pane as the user sees it.
struct PaneLine {
    uint32_t address;
    int32_t length;
    std::string dump;
    std::string text;  // without trailing blanks
};

// One line of the register pane as the host's line routine made it.
struct RegisterLine {
    std::string text;
    uint32_t attribute;
    uint32_t length;
};
RegisterLine register_line(int line);
inline constexpr int REGISTER_LINES = 61;

// The plug-in's five entry points.
struct PluginEntries {
    int(__cdecl* data)(char* name);
    int(__cdecl* init)(int version, HWND window, unsigned long features);
    int(__cdecl* menu)(int origin, char* data, void* item);
    int(__cdecl* action)(int origin, int action, void* item);
    int(__cdecl* shortcut)(int origin, int ctrl, int alt, int shift, int key, void* item);
};

// What the host saw while loading the plug-in, in host order.
struct Startup {
    HMODULE module;
    PluginEntries plugin;
    int data_result;
    char name[32];
    int init_result;
    int menu_result;
    char menu[4096];
    std::string settings_at_start;     // Marlowick.txt before the plug-in ran; "" when missing
    std::vector<uint8_t> code_before;  // host_code_begin..host_code_end before the plug-in ran
    std::vector<RegisterLine> register_lines_before;
};

extern Startup startup;
extern std::vector<std::string> log_lines;
extern std::vector<int32_t> disasm_sizes;  // the size argument of every host disassembler call
extern int paint_count;

// The debuggee's code area, filled with nop instructions around what is shown.
uint8_t* debuggee();
inline constexpr size_t DEBUGGEE_SIZE = 0x2000;

// Places `bytes` in the debuggee at `at` (offset into the area), repaints the pane over `lines`
// lines from there and returns what it shows.
std::vector<PaneLine> show(const std::vector<uint8_t>& bytes, int lines, size_t at = 0);
// What the pane shows after the last repaint.
const std::vector<PaneLine>& pane();

std::string settings_file();  // Marlowick.txt now; "" when missing
int press(int ctrl, int key, int origin = 0, int alt = 0, int shift = 0);  // a shortcut
void set_mode(char mode);  // through Ctrl+W / Ctrl+X, as a user would

// Checks: each failure is reported under the running scenario.
void fail(const std::string& what);
void expect_true(bool condition, const std::string& what);
void expect_eq(const std::string& actual, const std::string& expected, const std::string& what);
void expect_eq(int64_t actual, int64_t expected, const std::string& what);
void expect_lines(const std::vector<PaneLine>& lines, const std::vector<std::string>& texts,
                  const std::string& what);

// Scenarios, registered by name from any source file of the host.
struct Scenario {
    const char* name;
    void (*run)();
};
bool register_scenario(const char* name, void (*run)());

}  // namespace host

#define HOST_SCENARIO(name)                                \
    static void name##_scenario();                         \
    [[maybe_unused]] static const bool name##_registered = \
        host::register_scenario(#name, name##_scenario);   \
    static void name##_scenario()
