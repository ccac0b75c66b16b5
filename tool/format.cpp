#include "format.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vorlane_tool {

namespace {

// The bytes column fits this many bytes; longer instructions widen their own line.
constexpr size_t kBytesColumn = 10;

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_hex_byte(std::string& out, uint8_t byte) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
}

// A fixed-size character field of the record, up to its terminator and never past its end.
std::string field_text(const char* field, size_t capacity, const Options& options) {
    std::string text(field, strnlen(field, capacity));
    if (options.uppercase) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

template <size_t N>
std::string field_text(const char (&field)[N], const Options& options) {
    return field_text(field, N, options);
}

// Writes "{", then "key":value pairs separated by commas, then "}".
class JsonObject {
public:
    explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
    void close() { out_ += '}'; }

    void key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        append_json_string(out_, name);
        out_ += ':';
    }
    void number(std::string_view name, int64_t value) {
        key(name);
        out_ += std::to_string(value);
    }
    void unsigned_number(std::string_view name, uint64_t value) {
        key(name);
        out_ += std::to_string(value);
    }
    void string(std::string_view name, std::string_view value) {
        key(name);
        append_json_string(out_, value);
    }
    std::string& out() { return out_; }

private:
    std::string& out_;
    bool first_ = true;
};

void append_instruction(JsonObject& parent, const InstructionInfo& info, const Options& options) {
    parent.key("instruction");
    JsonObject object(parent.out());
    object.unsigned_number("category", info.category);
    object.unsigned_number("opcode", info.opcode);
    object.string("mnemonic", field_text(info.mnemonic, options));
    object.number("branch_kind", info.branch_kind);
    object.key("flags");
    std::string& out = object.out();
    out += '[';
    for (size_t i = 0; i < sizeof info.flags.effect; ++i) {
        if (i != 0) out += ',';
        out += std::to_string(info.flags.effect[i]);
    }
    out += ']';
    object.unsigned_number("target_address", info.target_address);
    object.number("immediate", info.immediate);
    object.unsigned_number("implicit_regs", info.implicit_regs);
    object.close();
}

void append_operand(JsonObject& parent, std::string_view name, const OperandRecord& operand,
                    const Options& options) {
    parent.key(name);
    JsonObject object(parent.out());
    object.string("text", field_text(operand.text, options));
    object.unsigned_number("kind", operand.kind);
    object.unsigned_number("size", operand.size);
    object.unsigned_number("access", operand.access);
    object.key("memory");
    JsonObject memory(object.out());
    memory.unsigned_number("base", operand.memory.base);
    memory.unsigned_number("index", operand.memory.index);
    memory.unsigned_number("scale", operand.memory.scale);
    memory.number("displacement", operand.memory.displacement);
    memory.close();
    object.unsigned_number("segment", operand.segment);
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
        {"rex_w", p.rex_w},
        {"rex_r", p.rex_r},
        {"rex_x", p.rex_x},
        {"rex_b", p.rex_b},
        {"rex_state", p.rex_state},
    };
    for (const auto& [name, value] : states) object.unsigned_number(name, value);
    object.close();
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Control characters, and bytes outside ASCII so that the line stays valid UTF-8.
                if (byte < 0x20 || byte >= 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04X", byte);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_text_line(std::string& out, const Step& step, const Options& options) {
    char address[20];
    std::snprintf(address, sizeof address, "%0*llX", options.mode64 ? 16 : 8,
                  static_cast<unsigned long long>(step.address));
    out += address;
    out += "  ";
    size_t column_start = out.size();
    for (size_t i = 0; i < step.bytes.size(); ++i) {
        if (i != 0) out += ' ';
        append_hex_byte(out, step.bytes[i]);
    }
    const size_t column_width = kBytesColumn * 3 - 1;
    size_t used = out.size() - column_start;
    if (used < column_width) out.append(column_width - used, ' ');
    out += "  ";
    out += field_text(step.record.text, options);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    out += '\n';
}

void append_json_line(std::string& out, const Step& step, const Options& options) {
    JsonObject object(out);
    object.unsigned_number("address", step.address);
    object.key("bytes");
    out += '"';
    for (uint8_t byte : step.bytes) append_hex_byte(out, byte);
    out += '"';
    object.number("result", step.result);
    object.string("text", field_text(step.record.text, options));
    append_instruction(object, step.record.instruction, options);
    append_operand(object, "operand1", step.record.operand1, options);
    append_operand(object, "operand2", step.record.operand2, options);
    append_operand(object, "operand3", step.record.operand3, options);
    append_prefixes(object, step.record.prefixes);
    object.close();
    out += '\n';
}

}  // namespace vorlane_tool
