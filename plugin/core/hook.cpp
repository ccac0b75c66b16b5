// The disassembly hook's line logic.
#include <cstring>

#include "plugin.h"

namespace marlowick {

namespace {

constexpr uint32_t UNKNOWN_SIZE_BYTES = 15;  // what a negative host size stands for

size_t bounded_length(const char* text, size_t capacity) {
    size_t length = 0;
    while (length < capacity && text[length] != 0) {
        ++length;
    }
    return length;
}

// Whether the engine takes the line at `address`: always in GlobalDisasm; in LocalDisasm only
// inside the selection [lower, upper), or everywhere when the selection is empty.
bool engine_takes_line(const Plugin& plugin, const HostServices& services, uint32_t address) {
    if (plugin.settings.mode == '1') {
        return true;
    }
    if (plugin.settings.mode != '2') {
        return false;
    }
    const uint32_t upper = services.read_word(plugin.slots[SLOT_SELECTION_UPPER]);
    const uint32_t lower = services.read_word(plugin.slots[SLOT_SELECTION_LOWER]);
    return upper == lower || (lower <= address && address < upper);
}

uint32_t engine_options(const Plugin& plugin, const HostServices& services) {
    static constexpr uint32_t SYNTAX_OPTIONS[] = {SYNTAX_MASM, SYNTAX_GOASM, SYNTAX_NASM,
                                                  SYNTAX_ATT};
    uint32_t options = services.read_word(plugin.slots[SLOT_HOST_OPTION]);
    const char syntax = plugin.settings.syntax;
    if (syntax >= '0' && syntax <= '3') {
        options += SYNTAX_OPTIONS[syntax - '0'];
    }
    if (plugin.settings.prefixed_numbers == '1') {
        options += OPTION_PREFIXED_NUMBERS;
    }
    return options;
}

void uppercase_text(char* text, size_t capacity) {
    for (size_t i = 0; i < capacity && text[i] != 0; ++i) {
        if (text[i] >= 'a' && text[i] <= 'z') {
            text[i] = static_cast<char>(text[i] - 0x20);
        }
    }
}

// Appends to the host's byte dump the digits of the bytes it lacks, up to `length` bytes, within
// the dump's field. The host groups its digits freely: a blank is skipped, any other character
// starts a byte of two digits.
void complete_dump(char* dump, const uint8_t* code, int32_t length) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    const size_t end = bounded_length(dump, HOST_FIELD_SIZE);
    if (end == HOST_FIELD_SIZE) {
        return;  // no terminator inside the field: leave it as the host made it
    }
    int32_t count = 0;
    for (size_t i = 0; i < end; i += dump[i] == ' ' ? 1 : 2) {
        if (dump[i] != ' ') {
            ++count;
        }
    }
    size_t position = end;
    for (; count < length && position + 2 < HOST_FIELD_SIZE; ++count, position += 2) {
        dump[position] = DIGITS[code[count] >> 4];
        dump[position + 1] = DIGITS[code[count] & 0xF];
    }
    dump[position] = 0;
}

}  // namespace

int32_t disassemble_line(Plugin& plugin, const HostServices& services, const DisasmCall& call) {
    const uint32_t size = static_cast<uint32_t>(call.size) > 0x7FFFFFFFu
                              ? UNKNOWN_SIZE_BYTES
                              : static_cast<uint32_t>(call.size);
    const uint32_t process = services.read_word(plugin.slots[SLOT_PROCESS_HANDLE]);
    const uint32_t bytes_read =
        services.read_debuggee(process, call.address, plugin.code, CODE_BUFFER_SIZE);

    DisasmCall host_call = call;
    host_call.size = static_cast<int32_t>(size);
    const int32_t host_result = services.disasm(&host_call);

    // The host's line stands when the mode leaves it, and when there are no fresh bytes to decode.
    if (!engine_takes_line(plugin, services, call.address) || bytes_read < CODE_BUFFER_SIZE ||
        size == 0) {
        return host_result;
    }

    InstructionRecord& record = plugin.record;
    record.code_address = reinterpret_cast<uintptr_t>(plugin.code);
    record.virtual_address = call.address;
    record.byte_limit = static_cast<int32_t>(size < CODE_BUFFER_SIZE ? size : CODE_BUFFER_SIZE);
    record.options = engine_options(plugin, services);
    plugin.last_length = decode_instruction(&record);

    if (plugin.settings.uppercase == '1') {
        uppercase_text(record.text, sizeof record.text);
    }
    char* host_text = call.result + HOST_TEXT_OFFSET;
    const size_t text_length = bounded_length(record.text, sizeof record.text);
    const size_t copied = text_length < HOST_FIELD_SIZE ? text_length : HOST_FIELD_SIZE - 1;
    std::memcpy(host_text, record.text, copied);
    host_text[copied] = 0;

    complete_dump(call.result + HOST_DUMP_OFFSET, plugin.code, plugin.last_length);
    return plugin.last_length <= 0 ? 1 : plugin.last_length;
}

}  // namespace marlowick
