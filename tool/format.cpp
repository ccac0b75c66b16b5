#include "format.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "describe.h"
#include "names.h"
#include "printable.h"

namespace vorlane_tool {

namespace {

// The bytes column fits this many bytes; longer instructions widen their own line.
constexpr size_t kBytesColumn = 10;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// High half first, so 0x5D gives "5D". No separator is added: the listing puts spaces between
// bytes itself, and the JSON form runs them together.
void append_hex_byte(std::string& out, uint8_t byte) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
}

// Pads with zeros to 8 or 16 digits, so 0x401000 becomes 00401000 in 32-bit mode. The width is a
// minimum: a larger address prints all its digits, and the buffer has room for the 16 of a full
// 64-bit value.
void append_address(std::string& out, uint64_t address, const Options& options) {
    char text[20];
    std::snprintf(text, sizeof text, "%0*llX", options.mode64 ? 16 : 8,
                  static_cast<unsigned long long>(address));
    out += text;
}

// A fixed-size character field of the record, up to its terminator and never past its end.
std::string field_text(const char* field, size_t capacity) {
    // strnlen stops at the capacity, so a field filled to its last byte without a terminator is
    // still read within bounds.
    return std::string(field, strnlen(field, capacity));
}

// Takes the capacity from the array type, so it can't disagree with the field. It accepts arrays
// only; a plain pointer needs the overload with an explicit size.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    return field_text(field, N);
}

std::string cased(std::string text, const Options& options) {
    if (options.uppercase) {
        // toupper is undefined for negative values other than EOF, and a plain char above 7Fh may
        // be negative, hence the cast to unsigned char first.
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Mnemonics can carry a trailing space, as "fnop " does, which would be left over when no operand
// follows.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

// An operand as the text shows it, given its own text: memory in brackets in the Intel
// syntaxes, registers and immediates marked in AT&T syntax.
std::string shown_operand(const OperandRecord& operand, const std::string& text, bool att) {
    if (att) {
        if ((operand.kind & OPERAND_REGISTER) != 0) return "%" + text;
        // Relative constants are branch targets, which AT&T syntax writes without the dollar sign.
        if ((operand.kind & OPERAND_CONSTANT) != 0 && (operand.kind & CONSTANT_RELATIVE) == 0) {
            return "$" + text;
        }
        return text;
    }
    return (operand.kind & OPERAND_MEMORY) != 0 ? "[" + text + "]" : text;
}

// Writes "{", then "key":value pairs separated by commas, then "}".
class JsonObject {
public:
    // Writes the opening brace at once, so for a nested object the parent's key() must come first.
    // The string is held by reference and must outlive this object.
    explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
    // Must be called by hand once the last member is written. There is no destructor to do it, and
    // a missed call leaves the line unbalanced.
    void close() { out_ += '}'; }

    // Member names are plain identifiers: no escapes needed.
    void key(std::string_view name) {
        // The flag belongs to each object, so a nested one starts without a comma while its parent
        // still remembers that it needs one.
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
    }
    template <typename T>
    void append_decimal(T value) {
        // The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion
        // can't run out of room and its error can be ignored.
        char digits[24];
        auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        (void)error;
        // to_chars writes no terminator, so the end pointer has to mark where the digits stop.
        out_.append(digits, end);
    }
    void number(std::string_view name, int64_t value) {
        key(name);
        append_decimal(value);
    }
    // Kept apart from number() so that values from 2^63 upwards, such as high addresses, don't
    // come out negative.
    void unsigned_number(std::string_view name, uint64_t value) {
        key(name);
        append_decimal(value);
    }
    void string(std::string_view name, std::string_view value) {
        key(name);
        append_json_string(out_, value);
    }
    // A readable name next to a coded value: written only when there is one.
    void name(std::string_view key_name, std::string_view value) {
        if (!value.empty()) string(key_name, value);
    }
    void strings(std::string_view name, const std::vector<std::string>& values) {
        key(name);
        out_ += '[';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i != 0) out_ += ',';
            append_json_string(out_, values[i]);
        }
        out_ += ']';
    }
    // For values written by hand, such as arrays and nested objects. Call key() before writing, or
    // the comma and the name will be missing.
    std::string& out() { return out_; }

private:
    std::string& out_;
    bool first_ = true;
};

// ---- What the second interface adds: its own functions, beside the record's members ----

// The names of register ids, from the engine's table.
std::vector<std::string> register_id_names(const vorlane_describe::RegisterIds& ids) {
    std::vector<std::string> names;
    for (uint16_t id : ids) names.emplace_back(vorlane_register_name(id));
    return names;
}

// A member naming a register id, written only when there is a register.
void append_register(JsonObject& object, std::string_view key, uint16_t id) {
    if (id != 0) object.string(key, vorlane_register_name(id));
}

// The instruction's members from the second interface's decode of the line's bytes.
void append_description(JsonObject& object, const vorlane_instruction& instruction) {
    // A name longer than the record's mnemonic field, which holds it cut, whole.
    const std::string_view name = vorlane_mnemonic_name(instruction.mnemonic);
    if (name.size() > 14) object.string("name", name);
    object.name("isa", vorlane_isa_name(instruction.isa));
    object.unsigned_number("length", instruction.length);
    object.string("encoding", vorlane_describe::encoding_name(instruction.encoding));
    object.string("map", vorlane_describe::map_name(instruction.map));
    object.string("status", vorlane_describe::status_name(instruction.status));
    // The decorations of VEX and EVEX instructions, each member only when present.
    const vorlane_decorations& d = instruction.decorations;
    if (d.vector_length >= 1 && d.vector_length <= 3) {
        object.unsigned_number("vector_length", 64u << d.vector_length);
    }
    append_register(object, "mask", d.mask);
    if (d.zeroing != 0) {
        object.key("zeroing");
        object.out() += "true";
    }
    if (d.broadcast != 0) object.unsigned_number("broadcast", d.broadcast);
    static const char* const kRoundings[] = {"", "rn-sae", "rd-sae", "ru-sae", "rz-sae", "sae"};
    if (d.rounding >= 1 && d.rounding <= 5) object.string("rounding", kRoundings[d.rounding]);
}

// An operand's members from the second interface's operand: the register's
// name; a memory operand's base and index, whether it is RIP-relative and the address it
// reaches when that is known from the instruction alone.
void append_operand_description(JsonObject& object, const vorlane_operand& operand) {
    if (operand.kind == VORLANE_OPERAND_REGISTER) append_register(object, "register", operand.reg);
    if (operand.kind != VORLANE_OPERAND_MEMORY) return;
    const vorlane_memory& memory = operand.memory;
    append_register(object, "base", memory.base);
    append_register(object, "index", memory.index);
    if (memory.compressed_scale != 0) {
        object.number("disp8", memory.compressed_displacement);
        object.unsigned_number("disp8_scale", memory.compressed_scale);
    }
    object.key("rip_relative");
    object.out() += memory.rip_relative != 0 ? "true" : "false";
    if (vorlane_describe::address_known(memory)) object.unsigned_number("address", memory.address);
}

// ---- The record's members ----

void append_instruction(JsonObject& parent, const InstructionInfo& info,
                        const vorlane_instruction& instruction, const Options& options) {
    parent.key("instruction");
    JsonObject object(parent.out());
    object.unsigned_number("category", info.category);
    object.name("category_name", category_name(info.category));
    object.unsigned_number("opcode", info.opcode);
    object.string("mnemonic", cased(field_text(info.mnemonic), options));
    object.number("branch_kind", info.branch_kind);
    object.name("branch_name", branch_name(info.branch_kind));
    object.key("flags");
    std::string& out = object.out();
    out += '[';
    for (size_t i = 0; i < sizeof info.flags.effect; ++i) {
        if (i != 0) out += ',';
        out += std::to_string(info.flags.effect[i]);
    }
    out += ']';
    object.key("flag_names");
    JsonObject flags(out);
    for (size_t i = 0; i < sizeof info.flags.effect; ++i) {
        flags.name(flag_name(i), flag_effect_name(info.flags.effect[i]));
    }
    flags.close();
    object.unsigned_number("target_address", info.target_address);
    object.unsigned_number("immediate", static_cast<uint64_t>(info.immediate));
    object.unsigned_number("implicit_regs", info.implicit_regs);
    if (info.implicit_regs != 0) {
        vorlane_describe::RegisterIds implicit;
        vorlane_describe::add_record_registers(implicit, info.implicit_regs, 32, false);
        object.strings("implicit_registers", register_id_names(implicit));
    }
    append_description(object, instruction);
    object.close();
}

// Record operand `slot` (0-2) with the second interface's operand it pairs with, if any.
void append_operand(JsonObject& parent, std::string_view name, int slot,
                    const InstructionRecord& record, const vorlane_instruction& instruction,
                    const Options& options) {
    const OperandRecord& operand = vorlane_describe::record_operand(record, slot);
    const vorlane_operand* paired = vorlane_describe::paired_operand(record, instruction, slot);
    parent.key(name);
    JsonObject object(parent.out());
    object.string("text", cased(field_text(operand.text), options));
    object.unsigned_number("kind", operand.kind);
    object.name("kind_name", kind_name(operand.kind));
    if ((operand.kind & (OPERAND_REGISTER | OPERAND_MEMORY)) != 0) {
        const bool rex = record.prefixes.rex_state != PREFIX_ABSENT;
        object.strings("registers",
                       register_id_names(vorlane_describe::operand_registers(
                           operand, paired, vorlane_describe::record_address_size(record), rex)));
    }
    if (paired != nullptr) append_operand_description(object, *paired);
    object.unsigned_number("size", operand.size);
    object.unsigned_number("access", operand.access);
    object.name("access_name", access_name(operand.access));
    object.key("memory");
    JsonObject memory(object.out());
    memory.unsigned_number("base", operand.memory.base);
    memory.unsigned_number("index", operand.memory.index);
    memory.unsigned_number("scale", operand.memory.scale);
    memory.number("displacement", operand.memory.displacement);
    memory.close();
    object.unsigned_number("segment", operand.segment);
    object.name("segment_name", segment_name(operand.segment));
    object.close();
}

void append_prefixes(JsonObject& parent, const PrefixRecord& p) {
    parent.key("prefixes");
    JsonObject object(parent.out());
    object.unsigned_number("count", p.count);
    object.unsigned_number("reserved", p.reserved);
    const std::pair<std::string_view, uint8_t> states[] = {
        {"lock", p.lock},
        {"operand_size", p.operand_size},
        {"address_size", p.address_size},
        {"repne", p.repne},
        {"rep", p.rep},
        {"fs", p.fs},
        {"ss", p.ss},
        {"gs", p.gs},
        {"es", p.es},
        {"cs", p.cs},
        {"ds", p.ds},
    };
    for (const auto& [name, value] : states) {
        object.unsigned_number(name, value);
        // The temporary name lives until the call ends, which is long enough because the writer
        // copies it into the output straight away.
        object.name(std::string(name) + "_name", prefix_state_name(value));
    }
    const std::pair<std::string_view, uint8_t> rex_bits[] = {
        {"rex_w", p.rex_w}, {"rex_r", p.rex_r}, {"rex_x", p.rex_x}, {"rex_b", p.rex_b}};
    for (const auto& [name, value] : rex_bits) object.unsigned_number(name, value);
    object.unsigned_number("rex_state", p.rex_state);
    object.name("rex_state_name", prefix_state_name(p.rex_state));
    object.close();
}

// An operand takes part in the instruction when it has a kind or a text.
bool present(const OperandRecord& operand) { return operand.kind != 0 || operand.text[0] != '\0'; }

}  // namespace

std::string instruction_text(const InstructionRecord& record) {
    std::string text = field_text(record.text);
    // A text that fills the field up to its terminator may be cut or may just fit, and the length
    // can't tell which. If it just fits, the search below finds each operand and adds nothing.
    if (text.size() + 1 < sizeof record.text) return text;
    // The text field is full: find where the text stops among the operands, as the text shows
    // them, and continue from there with the operands' own texts.
    const bool att = (record.options & SYNTAX_ATT) != 0;
    const OperandRecord* order[3] = {&record.operand1, &record.operand2, &record.operand3};
    // AT&T shows the operands in reverse, and the search must follow the order of the text.
    // Swapping the outer two turns 1, 2, 3 into 3, 2, 1.
    if (att) std::swap(order[0], order[2]);
    // Starts behind the mnemonic so that an operand's text can't match letters inside it.
    size_t cursor = field_text(record.instruction.mnemonic).size();
    std::string tail;
    bool cut_found = false;
    for (const OperandRecord* operand : order) {
        if (!present(*operand)) continue;
        std::string own = field_text(operand->text);
        if (!cut_found) {
            // The search resumes after the previous match, so two equal operands, as in "st(0) ,
            // st(0)", are found one after the other and not at the same place twice.
            size_t at = own.empty() ? std::string::npos : text.find(own, cursor);
            if (at != std::string::npos) {
                cursor = at + own.size();
                continue;
            }
            cut_found = true;
            // The longest start of the operand's text that ends the text.
            size_t shown = std::min(own.size(), text.size());
            // If the text ends in "[eax+1" and the operand is "eax+10h", 7 and 6 characters don't
            // match but 5 do. The tail is then "0h", and the closing bracket follows because the
            // opening one is already in the text.
            while (shown > 0 && text.compare(text.size() - shown, shown, own, 0, shown) != 0) {
                --shown;
            }
            if (shown > 0) {
                tail = own.substr(shown);
                if (!att && (operand->kind & OPERAND_MEMORY) != 0) tail += ']';
                continue;
            }
            tail = shown_operand(*operand, own, att);
            continue;
        }
        // Operands after the cut were never shown, so they are added whole, each with the
        // separator that the text uses.
        tail += " , " + shown_operand(*operand, own, att);
    }
    return text + tail;
}

void append_label_line(std::string& out, uint64_t address, std::string_view label,
                       const Options& options) {
    append_address(out, address, options);
    out += " <";
    out += printable(label);
    out += ">:\n";
}

namespace {

void append_instruction_line(std::string& out, const Step& step, const Options& options,
                             const LineNames& names) {
    append_address(out, step.address, options);
    out += "  ";
    if (options.show_raw_bytes) {
        size_t column_start = out.size();
        for (size_t i = 0; i < step.bytes.size(); ++i) {
            if (i != 0) out += ' ';
            append_hex_byte(out, step.bytes[i]);
        }
        const size_t column_width = kBytesColumn * 3 - 1;
        size_t used = out.size() - column_start;
        if (used < column_width) out.append(column_width - used, ' ');
        out += "  ";
    }
    if (step.too_long) {
        // No processor decodes it: shown as an unknown opcode is.
        out += "??? ; longer than 15 bytes\n";
        return;
    }
    if (step.cut_off) {
        // The engine's text of a cut-off decode is unfinished: show the mnemonic alone.
        std::string mnemonic =
            trimmed(cased(field_text(step.record.instruction.mnemonic), options));
        out += mnemonic;
        if (!mnemonic.empty()) out += ' ';
        char mark[64];
        const size_t got = step.bytes.size();
        if (step.needed != 0) {
            std::snprintf(mark, sizeof mark, "; cut off (%zu of %zu bytes)", got, step.needed);
        } else {
            std::snprintf(mark, sizeof mark, "; cut off after %zu byte%s", got,
                          got == 1 ? "" : "s");
        }
        out += mark;
        out += '\n';
        return;
    }
    out += trimmed(cased(instruction_text(step.record), options));
    if (!names.target_name.empty()) {
        out += " <";
        out += printable(names.target_name);
        out += '>';
    }
    if (!names.memory_name.empty()) {
        out += "  ; <";
        out += printable(names.memory_name);
        out += '>';
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    out += '\n';
}

}  // namespace

void append_text_line(std::string& out, const Step& step, const Options& options,
                      const LineNames& names) {
    append_instruction_line(out, step, options, names);
    // Under the instruction, in the bytes column: "ADDRESS: TYPE SYMBOL+ADDEND".
    for (const Relocation* r = names.relocations.first; r != names.relocations.second; ++r) {
        out.append(options.mode64 ? 18 : 10, ' ');
        append_address(out, r->address, options);
        out += ": ";
        out += printable(relocation_text(*r));
        out += '\n';
    }
}

void append_json_heading(std::string& out, std::string_view kind, std::string_view name_key,
                         std::string_view name, std::string_view where_key, uint64_t where,
                         uint64_t size) {
    JsonObject object(out);
    object.key(kind);
    JsonObject heading(out);
    heading.string(name_key, name);
    heading.unsigned_number(where_key, where);
    heading.unsigned_number("size", size);
    heading.close();
    object.close();
    out += '\n';
}

void append_json_line(std::string& out, const Step& step, const Options& options,
                      const LineNames& names) {
    const InstructionRecord& record = step.record;
    JsonObject object(out);
    object.unsigned_number("address", step.address);
    object.key("bytes");
    out += '"';
    for (uint8_t byte : step.bytes) append_hex_byte(out, byte);
    out += '"';
    object.number("result", step.result);
    if (step.cut_off) {
        object.key("cut_off");
        JsonObject cut(out);
        cut.unsigned_number("bytes", step.bytes.size());
        if (step.needed != 0) cut.unsigned_number("needed", step.needed);
        cut.close();
    }
    if (step.too_long) {
        object.key("too_long");
        out += "true";
    }
    object.name("symbol", names.label);
    object.string("text", cased(field_text(record.text), options));
    std::string full = instruction_text(record);
    if (!step.cut_off && !step.too_long && full.size() >= sizeof record.text) {
        object.string("full_text", cased(full, options));
    }
    append_instruction(object, record.instruction, step.instruction, options);
    object.name("target_name", names.target_name);
    object.name("memory_name", names.memory_name);
    object.name("source", names.source);
    if (names.relocations.first != names.relocations.second) {
        object.key("relocations");
        out += '[';
        for (const Relocation* r = names.relocations.first; r != names.relocations.second; ++r) {
            if (r != names.relocations.first) out += ',';
            JsonObject relocation(out);
            relocation.unsigned_number("address", r->address);
            relocation.string("type", r->type);
            relocation.string("symbol", r->symbol);
            relocation.number("addend", r->addend);
            relocation.close();
        }
        out += ']';
    }
    const char* const operands[] = {"operand1", "operand2", "operand3"};
    for (int slot = 0; slot < 3; ++slot) {
        if (present(vorlane_describe::record_operand(record, slot))) {
            append_operand(object, operands[slot], slot, record, step.instruction, options);
        }
    }
    append_prefixes(object, record.prefixes);
    object.close();
    out += '\n';
}

// Copies runs of ordinary characters in one go and breaks off just for escapes. For a"b, the quote
// at index 1 flushes "a", writes the escape and moves the start of the run to 2; the final append
// adds "b".
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    size_t plain = 0;  // start of the run of characters that need no escape
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 80h up don't turn negative, which would spoil both the
        // range check and the four hex digits.
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const char* escape = nullptr;
        char hex[8];
        switch (byte) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            default:
                // Control characters, and bytes outside ASCII so that the line stays valid UTF-8.
                if (byte >= 0x20 && byte < 0x7F) continue;
                std::snprintf(hex, sizeof hex, "\\u%04X", byte);
                escape = hex;
        }
        out.append(text.data() + plain, i - plain);
        out += escape;
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

}  // namespace vorlane_tool
