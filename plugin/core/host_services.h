// What the plug-in needs from the debugger it runs in, as a table of function pointers: the
// Windows layer fills it with the real services, the unit tests with a fake host.
#pragma once

#include <cstdint>

namespace marlowick {

// The host's disassembly result record: the fields the plug-in writes.
inline constexpr uint32_t HOST_DUMP_OFFSET = 4;    // byte dump text
inline constexpr uint32_t HOST_TEXT_OFFSET = 260;  // instruction text
inline constexpr uint32_t HOST_FIELD_SIZE = 256;   // each text field, terminating zero included

// The seven arguments of the host's disassembler, in the host's order.
struct DisasmCall {
    const uint8_t* code;  // the host's copy of the bytes
    int32_t size;         // bytes in that copy; negative: unknown
    uint32_t address;     // address of the instruction in the debuggee
    void* passthrough;
    char* result;  // the host's disassembly result record
    int32_t mode;
    uint32_t thread;
};

struct HostServices {
    // One line in the host's log window.
    void (*log)(const char* text);
    // The host's own disassembler; null when the host does not export it.
    int32_t (*disasm)(const DisasmCall* call);
    // Reads debuggee memory through the process handle `process`; returns the bytes read, 0 when
    // the read failed.
    uint32_t (*read_debuggee)(uint32_t process, uint32_t address, uint8_t* buffer, uint32_t size);
    // A 32-bit host variable, and a 32-bit store into host code.
    uint32_t (*read_word)(uint32_t address);
    void (*write_word)(uint32_t address, uint32_t value);
    // Makes [address, address + size) writable and executable, storing its previous protection;
    // false when that was refused. `restore_protection` puts the previous protection back.
    bool (*make_writable)(uint32_t address, uint32_t size, uint32_t* previous);
    void (*restore_protection)(uint32_t address, uint32_t size, uint32_t previous);
    void (*flush_code)(uint32_t address, uint32_t size);
    // Invalidates the whole window, erasing its background, and updates it at once.
    void (*repaint)(uint32_t window);
    // The settings file: reads up to `size` bytes and returns how many, or -1 when the file cannot
    // be opened; writes it anew. Failures of writing are not reported.
    int32_t (*read_settings)(char* buffer, int32_t size);
    void (*write_settings)(const char* data, int32_t size);
};

}  // namespace marlowick
