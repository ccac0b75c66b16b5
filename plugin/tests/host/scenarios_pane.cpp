// What the disassembly pane shows with the plug-in loaded: the host's lines, the engine's lines
// in each syntax and case, the selection rules, unusual sizes and bytes, failed reads.
#include <map>

#include "host.h"

namespace {

// Four instructions: 3, 5, 3 and 1 bytes long; the host's disassembler always steps by 3.
const std::vector<uint8_t> SAMPLE = {0x8B, 0x45, 0x08, 0xB8, 0x78, 0x56,
                                     0x34, 0x12, 0x83, 0xEC, 0x10, 0x90};
const std::vector<std::string> HOST_LINES = {"host 8B", "host B8", "host 34", "host EC"};
const std::vector<std::string> MASM = {"mov eax , dword ptr [ebp+08h]", "mov eax , 12345678h",
                                       "sub esp , 10h", "nop"};

// The engine's lines for the sample, by the settings in force.
const std::map<std::string, std::vector<std::string>>& engine_lines() {
    static const std::map<std::string, std::vector<std::string>> lines = {
        {"0001", MASM},
        {"0101", {"mov eax , d [ebp+08h]", "mov eax , 12345678h", "sub esp , 10h", "nop"}},
        {"0201", {"mov eax , dword [ebp+08h]", "mov eax , 12345678h", "sub esp , 10h", "nop"}},
        {"0301", {"movl 08h(%ebp) , %eax", "movl $12345678h , %eax", "subl $10h , %esp", "nop"}},
        {"1211", {"MOV EAX , DWORD [EBP+0X08]", "MOV EAX , 0X12345678", "SUB ESP , 0X10", "NOP"}},
        {"1001", {"MOV EAX , DWORD PTR [EBP+08H]", "MOV EAX , 12345678H", "SUB ESP , 10H", "NOP"}},
        {"1301", {"MOVL 08H(%EBP) , %EAX", "MOVL $12345678H , %EAX", "SUBL $10H , %ESP", "NOP"}},
    };
    return lines;
}

bool hook_in_place() { return host_missing_slot < 0 || host_missing_slot > 4; }

uint32_t area_address(size_t offset = 0) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host::debuggee() + offset));
}

void expect_addresses(const std::vector<host::PaneLine>& lines, const std::vector<size_t>& offsets,
                      const std::string& what) {
    for (size_t i = 0; i < lines.size() && i < offsets.size(); ++i) {
        host::expect_eq(lines[i].address, area_address(offsets[i]),
                        what + ": address of line " + std::to_string(i));
    }
}

void expect_engine_lines(const std::string& settings) {
    const auto expected = engine_lines().find(settings);
    if (expected == engine_lines().end()) {
        host::fail("no expected lines for the settings \"" + settings + "\"");
        return;
    }
    const std::vector<host::PaneLine> lines = host::show(SAMPLE, 4);
    host::expect_lines(lines, expected->second, "settings " + settings);
    expect_addresses(lines, {0, 3, 8, 11}, "settings " + settings);
}

}  // namespace

HOST_SCENARIO(mode_off) {
    host::set_mode('0');
    const std::vector<host::PaneLine> lines = host::show(SAMPLE, 4);
    host::expect_lines(lines, HOST_LINES, "mode off");
    expect_addresses(lines, {0, 3, 6, 9}, "mode off");
}

// Ctrl+W: every line from the engine, with the engine's lengths and the dump completed.
HOST_SCENARIO(global_disasm) {
    host::set_mode('0');
    const int paints = host::paint_count;
    host::expect_eq(host::press(1, 'W'), 0, "Ctrl+W");
    host::expect_true(host::paint_count > paints, "Ctrl+W repaints the pane");
    host::expect_eq(host::settings_file(), "0001", "settings after Ctrl+W");
    const std::vector<host::PaneLine> lines = host::show(SAMPLE, 4);
    if (!hook_in_place()) {
        host::expect_lines(lines, HOST_LINES, "without the disassembly hook");
        return;
    }
    host::expect_lines(lines, MASM, "GlobalDisasm");
    expect_addresses(lines, {0, 3, 8, 11}, "GlobalDisasm");
    if (lines.size() == 4) {
        host::expect_eq(lines[0].dump, "8B45 08", "dump of a 3-byte instruction");
        host::expect_eq(lines[1].dump, "B878 563412", "dump completed to 5 bytes");
        host::expect_eq(lines[1].length, 5, "length of the 5-byte instruction");
        host::expect_eq(lines[3].dump, "9090 90", "the host's dump when it has more bytes");
    }
}

// The settings file of this run selects syntax, case and number style.
HOST_SCENARIO(pane_text) { expect_engine_lines(host::startup.settings_at_start); }

// A settings file that needed repair: off at first, then Ctrl+W shows its case and syntax.
HOST_SCENARIO(settings_file) {
    static const std::map<std::string, std::string> repaired = {{"1 2\n", "1000"}, {"13", "1300"}};
    const auto loaded = repaired.find(host::startup.settings_at_start);
    if (loaded == repaired.end()) {
        host::fail("no expectation for this settings file");
        return;
    }
    host::expect_lines(host::show(SAMPLE, 4), HOST_LINES, "as loaded, mode off");
    host::expect_eq(host::press(1, 'W'), 0, "Ctrl+W");
    const std::string saved = loaded->second.substr(0, 3) + "1";
    host::expect_eq(host::settings_file(), saved, "settings saved by Ctrl+W");
    expect_engine_lines(saved);
}

HOST_SCENARIO(local_disasm) {
    host::set_mode('2');
    host::expect_eq(host::settings_file(), "0002", "settings after Ctrl+X");
    const std::vector<std::string> second_only = {"host 8B", "mov eax , 12345678h", "host 83",
                                                  "host 90"};
    const std::vector<std::string> first_only = {MASM[0], "host B8", "host 34", "host EC"};
    struct Case {
        const char* name;
        size_t lower;
        size_t upper;
        const std::vector<std::string>* lines;
    };
    const Case cases[] = {
        {"empty selection: every line", 0, 0, &MASM},
        {"selection of the second line", 3, 8, &second_only},
        {"upper bound excluded", 0, 3, &first_only},
        {"upper bound below lower bound: no line", 8, 3, &HOST_LINES},
    };
    for (const Case& c : cases) {
        host_selection_lower = c.lower == c.upper ? 0 : area_address(c.lower);
        host_selection_upper = c.lower == c.upper ? 0 : area_address(c.upper);
        host::expect_lines(host::show(SAMPLE, 4), *c.lines, c.name);
    }
    host_selection_lower = host_selection_upper = 0;
    host::set_mode('0');
}

// A size of -1 reaches the host's disassembler, and the engine, as 15.
HOST_SCENARIO(size_unknown) {
    host::set_mode('1');
    host_line_size = -1;
    host::disasm_sizes.clear();
    host::expect_lines(host::show(SAMPLE, 4), MASM, "size -1");
    host_line_size = 16;
    host::expect_eq(static_cast<int64_t>(host::disasm_sizes.size()), 4, "host disassembler calls");
    for (const int32_t size : host::disasm_sizes) {
        host::expect_eq(size, 15, "size seen by the host");
    }
}

HOST_SCENARIO(unknown_opcode) {
    host::set_mode('1');
    const std::vector<host::PaneLine> lines = host::show({0x0F, 0x04, 0x90}, 2);
    host::expect_lines(lines, {"???", "add al , 90h"}, "unknown opcode");
    expect_addresses(lines, {0, 1}, "unknown opcode");
}

// When the debuggee cannot be read the host's line stands: the plug-in does not decode what its
// buffer kept from the previous line. (Wine reads this process's memory whatever its
// protection, so only a failing process handle makes the read fail here.)
HOST_SCENARIO(failed_read) {
    host::set_mode('1');
    host::expect_lines(host::show(SAMPLE, 1), {MASM[0]}, "readable");
    const uint32_t process = host_process_handle;
    host_process_handle = 0x1234;
    const std::vector<host::PaneLine> lines = host::show({0xB8, 0x78, 0x56, 0x34, 0x12}, 1);
    host_process_handle = process;
    host::expect_lines(lines, {"host 8B"}, "a process handle the read fails with");
}

// The host option adds the engine's tabulation.
HOST_SCENARIO(host_option) {
    host::set_mode('1');
    host_option = 1;
    host::expect_lines(host::show(SAMPLE, 1), {"mov        eax , dword ptr [ebp+08h]"},
                       "host option 1");
    host_option = 0;
}
