// Marlowick.dll: the entry points the debugger calls, the host services behind them and the
// hooks that the patched host branches reach.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "extensions.h"
#include "panel.h"
#include "plugin.h"

namespace {

using marlowick::DisasmCall;

using AddtolistFunction = void(__cdecl*)(long address, int highlight, const char* format, ...);
using DisasmFunction = int32_t(__cdecl*)(const uint8_t* code, int32_t size, uint32_t address,
                                         void* passthrough, char* result, int32_t mode,
                                         uint32_t thread);

// GetProcAddress searches the exports of this module. It and plugin_instance are set in DllMain,
// so both are ready before IMMDBG_Plugininit uses them.
HMODULE host_module;
HINSTANCE plugin_instance;
AddtolistFunction host_addtolist;
DisasmFunction host_disasm;
// The single plug-in state: the entry points and the disassembler hook below all pass this same
// object on.
marlowick::Plugin plugin;

// The narrowing to 32 bits keeps the whole address only where pointers are 32 bits wide, as in a
// 32-bit process.
uint32_t address_of(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

void* pointer_to(uint32_t address) { return reinterpret_cast<void*>(uintptr_t{address}); }

// An exported function of the host's main module, or null.
template <typename Function>
Function host_function(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(host_module, name)));
}

// The text goes in as an argument of "%s", so a percent sign in it is printed and not read as a
// format. Without the host's function, or before it has been looked up, the line is dropped.
void log_line(const char* text) {
    if (host_addtolist != nullptr) {
        host_addtolist(0, 0, "%s", text);
    }
}

// Calls through host_disasm without a null test. IMMDBG_Plugininit keeps that valid by clearing
// services.disasm when the host has no such export.
int32_t call_host_disasm(const DisasmCall* call) {
    return host_disasm(call->code, call->size, call->address, call->passthrough, call->result,
                       call->mode, call->thread);
}

uint32_t read_debuggee(uint32_t process, uint32_t address, uint8_t* buffer, uint32_t size) {
    SIZE_T read = 0;
    if (!ReadProcessMemory(reinterpret_cast<HANDLE>(uintptr_t{process}), pointer_to(address),
                           buffer, size, &read)) {
        // A failed read counts as 0 bytes, even if part of the range had been copied into the
        // buffer.
        return 0;
    }
    return static_cast<uint32_t>(read);
}

// Reads this process's own memory, unlike read_debuggee. The memcpy allows an address that is not
// a multiple of four.
uint32_t read_word(uint32_t address) {
    uint32_t value;
    std::memcpy(&value, pointer_to(address), sizeof value);
    return value;
}

void write_word(uint32_t address, uint32_t value) {
    std::memcpy(pointer_to(address), &value, sizeof value);
}

// The old protection is stored only on success, for handing to restore_protection later. Execute
// access stays on because protection changes by whole pages, and other code on the same page may
// still have to run.
bool make_writable(uint32_t address, uint32_t size, uint32_t* previous) {
    DWORD old = 0;
    if (!VirtualProtect(pointer_to(address), size, PAGE_EXECUTE_READWRITE, &old)) {
        return false;
    }
    *previous = old;
    return true;
}

void restore_protection(uint32_t address, uint32_t size, uint32_t previous) {
    // VirtualProtect fails without a place to store the old value, so one is supplied and then
    // ignored.
    DWORD old = 0;
    VirtualProtect(pointer_to(address), size, previous, &old);
}

// Needed after instructions have been rewritten, so that the processor does not run stale copies
// of them.
void flush_code(uint32_t address, uint32_t size) {
    FlushInstructionCache(GetCurrentProcess(), pointer_to(address), size);
}

void repaint(uint32_t window) {
    const HWND handle = static_cast<HWND>(pointer_to(window));
    // The null rectangle marks the whole client area and TRUE erases its background. UpdateWindow
    // then has it painted at once instead of when the message queue runs empty.
    InvalidateRect(handle, nullptr, TRUE);
    UpdateWindow(handle);
}

int32_t read_settings(char* buffer, int32_t size) {
    const HANDLE file = CreateFileA(marlowick::SETTINGS_FILE_NAME, GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // -1 tells a file that could not be opened from an empty one, which gives 0. A read that
        // fails after opening gives 0 as well.
        return -1;
    }
    DWORD read = 0;
    if (!ReadFile(file, buffer, static_cast<DWORD>(size), &read, nullptr)) {
        read = 0;
    }
    CloseHandle(file);
    return static_cast<int32_t>(read);
}

void write_settings(const char* data, int32_t size) {
    // CREATE_ALWAYS empties an existing file first, so a shorter text leaves no tail of the longer
    // one before it.
    const HANDLE file = CreateFileA(marlowick::SETTINGS_FILE_NAME, GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
}

// Not const, because IMMDBG_Plugininit clears the disasm entry when the host lacks the function.
marlowick::HostServices services = {
    .log = log_line,
    .disasm = call_host_disasm,
    .read_debuggee = read_debuggee,
    .read_word = read_word,
    .write_word = write_word,
    .make_writable = make_writable,
    .restore_protection = restore_protection,
    .flush_code = flush_code,
    .repaint = repaint,
    .read_settings = read_settings,
    .write_settings = write_settings,
};

}  // namespace

extern "C" {

// The pane's call to the host's disassembler, redirected.
int32_t __cdecl marlowick_disasm_hook(const uint8_t* code, int32_t size, uint32_t address,
                                      void* passthrough, char* result, int32_t mode,
                                      uint32_t thread) {
    // The parameters and calling convention repeat DisasmFunction, since the redirected call
    // pushes the same arguments. call_host_disasm unpacks this bundle in the same order.
    const DisasmCall call{code, size, address, passthrough, result, mode, thread};
    return marlowick::disassemble_line(plugin, services, call);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    // A null name gives the module of the running executable, not of this DLL. The reason for the
    // call is ignored, so later notifications store the same two handles again.
    host_module = GetModuleHandleA(nullptr);
    plugin_instance = instance;
    return TRUE;
}

int __cdecl IMMDBG_Plugindata(char* name) { return marlowick::plugin_data(name); }

int __cdecl IMMDBG_Plugininit(int, HWND, unsigned long) {
    host_addtolist = host_function<AddtolistFunction>("_Addtolist");
    host_disasm = host_function<DisasmFunction>("_Disasm");
    // A null entry stands for a missing host function. It must be settled before services goes to
    // the extensions and to plugin_start.
    services.disasm = host_disasm != nullptr ? call_host_disasm : nullptr;

    // A module handle is the address at which the module is loaded, so the headers can be read
    // from it as bytes.
    const auto* image = reinterpret_cast<const uint8_t*>(host_module);
    constexpr size_t HEADER_PAGE = 0x1000;  // a loaded module's headers are always mapped
    const marlowick::HostImage window{image, address_of(image),
                                      marlowick::search_window_size(image, HEADER_PAGE)};
    const marlowick::HookTargets targets{
        address_of(reinterpret_cast<const void*>(marlowick_disasm_hook)),
        address_of(reinterpret_cast<const void*>(marlowick_features_row_hook)),
        address_of(reinterpret_cast<const void*>(marlowick_draw_text_hook))};
    // Filled in before plugin_start, which receives the same plugin object.
    plugin.extensions = marlowick_extensions(plugin_instance, plugin, services);
    return marlowick::plugin_start(plugin, services, window, targets);
}

int __cdecl IMMDBG_Pluginmenu(int origin, char* data, void*) {
    return marlowick::plugin_menu(origin, data);
}

int __cdecl IMMDBG_Pluginaction(int origin, int action, void*) {
    static_cast<void>(origin);
    return marlowick::plugin_action(plugin, services, action);
}

int __cdecl IMMDBG_Pluginshortcut(int origin, int ctrl, int alt, int shift, int key, void*) {
    return marlowick::plugin_shortcut(plugin, services, origin, ctrl, alt, shift, key);
}

}  // extern "C"
