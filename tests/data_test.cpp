// The decoding cases of tests/data/*.txt (format: tests/data/README.md), each checked through
// the first interface (decode_instruction) and through the second (vorlane_decode, vorlane_format):
// the result, the text in every syntax, and the fields a case names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vorlane.h"

namespace {

struct Case {
    std::string where;  // file:line
    std::vector<unsigned char> bytes;
    uint32_t mode = 32;
    std::string texts[4];                       // MASM, GoAsm, NASM, AT&T
    std::map<std::string, std::string> fields;  // the FIELDS column
    size_t limit = 0;                           // limit=N: only the first N bytes are given
    bool valid() const { return texts[0] != "???"; }
    size_t given() const { return limit != 0 ? limit : bytes.size(); }
};

constexpr uint32_t kSyntaxes[4] = {SYNTAX_MASM, SYNTAX_GOASM, SYNTAX_NASM, SYNTAX_ATT};
constexpr const char* kSyntaxNames[4] = {"MASM", "GoAsm", "NASM", "AT&T"};

std::string trim(const std::string& s) {
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = s.find(separator, start)) != std::string::npos; start = at + 1) {
        parts.push_back(s.substr(start, at - start));
    }
    parts.push_back(s.substr(start));
    return parts;
}

// The cases of one file; a malformed line fails the test with its place.
std::vector<Case> read_cases(const std::filesystem::path& path) {
    std::vector<Case> cases;
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        Case c;
        c.where = path.filename().string() + ":" + std::to_string(number);
        std::vector<std::string> columns = split(line, '|');
        if (columns.size() != 6 && columns.size() != 7) {
            ADD_FAILURE() << c.where << ": " << columns.size() << " columns, not 6 or 7";
            continue;
        }
        for (const std::string& byte : split(trim(columns[0]), ' ')) {
            if (byte.empty()) continue;
            c.bytes.push_back(static_cast<unsigned char>(std::strtoul(byte.c_str(), nullptr, 16)));
        }
        c.mode = static_cast<uint32_t>(std::strtoul(trim(columns[1]).c_str(), nullptr, 10));
        for (int s = 0; s < 4; ++s) c.texts[s] = trim(columns[2 + s]);
        if (columns.size() == 7) {
            for (const std::string& item : split(trim(columns[6]), ' ')) {
                if (item.empty()) continue;
                size_t equals = item.find('=');
                if (equals == std::string::npos) {
                    ADD_FAILURE() << c.where << ": field \"" << item << "\" has no value";
                    continue;
                }
                c.fields[item.substr(0, equals)] = item.substr(equals + 1);
            }
        }
        if (auto limit = c.fields.find("limit"); limit != c.fields.end()) {
            c.limit = std::strtoul(limit->second.c_str(), nullptr, 10);
            c.fields.erase(limit);
        }
        if (c.bytes.empty() || c.bytes.size() > 15 || c.limit >= c.bytes.size() ||
            (c.mode != 16 && c.mode != 32 && c.mode != 64)) {
            ADD_FAILURE() << c.where << ": bytes or mode out of range";
            continue;
        }
        cases.push_back(c);
    }
    return cases;
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

uint64_t default_address(uint32_t mode) {
    return mode == 64 ? 0x140001000u : mode == 16 ? 0x7C00u : 0x401000u;
}

// ---- The first interface ---------------------------------------------------------------------

using RecordDecoder = int32_t (*)(InstructionRecord*);

void check_record(const Case& c, RecordDecoder decode, const char* decoder) {
    for (int s = 0; s < 4; ++s) {
        InstructionRecord r;
        std::memset(&r, 0xA5, sizeof r);
        r.code_address = reinterpret_cast<uintptr_t>(c.bytes.data());
        r.virtual_address = default_address(c.mode);
        r.byte_limit = static_cast<int32_t>(c.given());
        r.architecture = c.mode;  // ARCH_16, ARCH_32, ARCH_64
        r.options = kSyntaxes[s];
        const int32_t result = decode(&r);
        const int32_t expected = c.valid() ? static_cast<int32_t>(c.given()) : -1;
        EXPECT_EQ(result, expected) << c.where << ": " << decoder << ", " << kSyntaxNames[s];
        EXPECT_EQ(trim(std::string(r.text, strnlen(r.text, sizeof r.text))), c.texts[s])
            << c.where << ": " << decoder << ", " << kSyntaxNames[s] << " text";
        if (kSyntaxes[s] != SYNTAX_MASM) continue;
        // The fields the record has too.
        const InstructionInfo& info = r.instruction;
        const std::map<std::string, std::string> values = {
            {"mnemonic", trim(std::string(info.mnemonic, strnlen(info.mnemonic, 16)))},
            {"category", hex(info.category)},
            {"branch", std::to_string(info.branch_kind)},
            {"target", hex(info.target_address)},
        };
        for (const auto& [name, value] : values) {
            // A name longer than the record's field is checked there as record.mnemonic.
            auto field = c.fields.find(name == "mnemonic" && c.fields.count("record.mnemonic") != 0
                                           ? "record.mnemonic"
                                           : name);
            if (field != c.fields.end()) {
                EXPECT_EQ(value, field->second) << c.where << ": " << decoder << ", " << name;
            }
        }
    }
}

// ---- The second interface --------------------------------------------------------------------

const char* status_name(int32_t status) {
    switch (status) {
        case VORLANE_STATUS_OK: return "ok";
        case VORLANE_STATUS_INVALID: return "invalid";
        case VORLANE_STATUS_NEED_MORE: return "need-more";
        case VORLANE_STATUS_TOO_LONG: return "too-long";
        default: return "bad-argument";
    }
}

const char* kind_name(uint8_t kind) {
    static const char* const kNames[] = {"none",     "register", "memory", "immediate",
                                         "relative", "far",      "set"};
    return kind < 7 ? kNames[kind] : "?";
}

std::string access_name(uint8_t access) {
    std::string name;
    if (access & VORLANE_ACCESS_READ) name += "r";
    if (access & VORLANE_ACCESS_WRITE) name += "w";
    return name.empty() ? "-" : name;
}

// A displacement as the data writes it: a sign for a negative one, then hex digits.
std::string signed_hex(int64_t value) {
    std::string text = value < 0 ? "-" : "";
    text += hex(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
    return text;
}

std::string prefix_list(const vorlane_instruction& insn) {
    static const char* const kFates[] = {"used", "mandatory", "ignored", "superseded"};
    std::string list;
    for (int i = 0; i < insn.prefix_count && i < VORLANE_MAX_PREFIXES; ++i) {
        if (!list.empty()) list += ",";
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", insn.prefixes[i].byte);
        list += byte;
        list += ":";
        list += insn.prefixes[i].fate < 4 ? kFates[insn.prefixes[i].fate] : "?";
    }
    return list.empty() ? "-" : list;
}

// The value of a field as the data names it, or nullptr-like empty optional through `known`.
std::string field_value(const vorlane_instruction& insn, const std::string& name, bool& known) {
    known = true;
    if (name == "status") return status_name(static_cast<int32_t>(insn.status));
    if (name == "length") return std::to_string(insn.length);
    if (name == "needed") return std::to_string(insn.needed);
    if (name == "mnemonic") return vorlane_mnemonic_name(insn.mnemonic);
    if (name == "isa") return vorlane_isa_name(insn.isa);
    if (name == "category") return hex(insn.category);
    if (name == "branch") return std::to_string(insn.branch_kind);
    if (name == "target") return hex(insn.target);
    if (name == "operands") return std::to_string(insn.operand_count);
    if (name == "prefixes") return prefix_list(insn);
    // opN.FIELD, N from 1
    if (name.size() > 4 && name.compare(0, 2, "op") == 0 && name[3] == '.' && name[2] >= '1' &&
        name[2] <= '0' + VORLANE_MAX_OPERANDS) {
        const vorlane_operand& op = insn.operands[name[2] - '1'];
        const std::string field = name.substr(4);
        if (field == "kind") return kind_name(op.kind);
        if (field == "reg") return vorlane_register_name(op.reg);
        if (field == "high") return vorlane_register_name(op.reg_high);
        if (field == "size") return std::to_string(op.size);
        if (field == "access") return access_name(op.access);
        if (field == "role") return op.role == VORLANE_ROLE_IMPLICIT ? "implicit" : "explicit";
        if (field == "imm") return hex(op.immediate);
        if (field == "value") return signed_hex(op.immediate_value);
        if (field == "segment") return vorlane_register_name(op.memory.segment);
        if (field == "base") return vorlane_register_name(op.memory.base);
        if (field == "index") return vorlane_register_name(op.memory.index);
        if (field == "scale") return std::to_string(op.memory.scale);
        if (field == "disp") return signed_hex(op.memory.displacement);
        if (field == "address") return hex(op.memory.address);
        if (field == "rip") return op.memory.rip_relative ? "1" : "0";
    }
    known = false;
    return "";
}

void check_second_interface(const Case& c) {
    vorlane_instruction insn;
    std::memset(&insn, 0xA5, sizeof insn);
    insn.size = sizeof insn;
    const int32_t status =
        vorlane_decode(c.bytes.data(), c.given(), default_address(c.mode), c.mode, &insn);
    EXPECT_EQ(status, !c.valid()     ? VORLANE_STATUS_INVALID
                      : c.limit != 0 ? VORLANE_STATUS_NEED_MORE
                                     : VORLANE_STATUS_OK)
        << c.where;
    if (c.valid() && c.limit == 0) {
        EXPECT_EQ(insn.length, c.bytes.size()) << c.where << ": length";
    }
    for (int s = 0; s < 4; ++s) {
        char text[VORLANE_MAX_TEXT];
        const size_t length = vorlane_format(&insn, kSyntaxes[s], text, sizeof text);
        EXPECT_EQ(length, std::strlen(text)) << c.where;
        EXPECT_EQ(trim(text), c.texts[s]) << c.where << ": vorlane_format, " << kSyntaxNames[s];
    }
    for (const auto& [name, expected] : c.fields) {
        if (name == "record.mnemonic") continue;  // the first interface's field only
        bool known = false;
        const std::string value = field_value(insn, name, known);
        EXPECT_TRUE(known) << c.where << ": no field " << name;
        if (known) {
            EXPECT_EQ(value, expected) << c.where << ": " << name;
        }
    }
}

// ---- The files -------------------------------------------------------------------------------

std::vector<std::string> data_files() {
    std::vector<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(VORLANE_SOURCE_DIR) + "/tests/data")) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class DataFile : public testing::TestWithParam<std::string> {
protected:
    std::vector<Case> cases() const {
        return read_cases(std::string(VORLANE_SOURCE_DIR) + "/tests/data/" + GetParam());
    }
};

// The engine's own interface: the data shows what it writes.
TEST_P(DataFile, DecodeInstruction) {
    for (const Case& c : cases()) check_record(c, decode_instruction, "decode_instruction");
}

// The second interface gives the same texts and the fields named.
TEST_P(DataFile, SecondInterface) {
    for (const Case& c : cases()) check_second_interface(c);
}

INSTANTIATE_TEST_SUITE_P(Files, DataFile, testing::ValuesIn(data_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.find('.'));
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

}  // namespace
