#include "isa_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "format.h"
#include "vorlane.h"

namespace vorlane_tool {

namespace {

// lahf and sahf in 64-bit mode: a feature flag of its own, part of x86-64-v2.
constexpr const char* kLahfSahfName = "LAHF/SAHF in 64-bit mode";
constexpr int kLahfSahfLevel = 2;

// The instructions that processors without their extension run as the older instruction of the
// same bytes: tzcnt as bsf (rep ignored), which compilers write for baseline code ("rep bsf"),
// and the end-branch markers as hint nops. They raise no level.
bool runs_without_extension(const vorlane_instruction& instruction) {
    if (instruction.encoding != VORLANE_ENCODING_LEGACY) return false;
    const std::string_view name = vorlane_mnemonic_name(instruction.mnemonic);
    return name == "tzcnt" || name == "endbr64" || name == "endbr32";
}

enum class Escape { None, Vex, Evex };

// The VEX or EVEX encoding that bytes the engine did not decode begin, if any. C4 and C5
// (VEX) and 62 (EVEX) always begin one in 64-bit mode; in the other modes they are les, lds
// and bound unless the next byte's mod field is 3, which those do not allow (the engine
// decodes that form all the same).
Escape escape_of(const Step& step, int mode) {
    if (step.bytes.empty() || step.instruction.encoding != VORLANE_ENCODING_LEGACY) {
        return Escape::None;
    }
    const uint8_t first = step.bytes[0];
    if (first != 0xC4 && first != 0xC5 && first != 0x62) return Escape::None;
    if (mode != 64 && (step.bytes.size() < 2 || step.bytes[1] < 0xC0)) return Escape::None;
    return first == 0x62 ? Escape::Evex : Escape::Vex;
}

std::string hex_bytes(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

std::string level_name(int level) {
    std::string name = "v";
    name += std::to_string(level);
    return level == 0 ? "-" : name;
}

// "1 byte", "2 bytes".
std::string counted(uint64_t count, const char* noun) {
    std::string text = std::to_string(count) + ' ' + noun;
    if (count != 1) text += 's';
    return text;
}

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string right_aligned(const std::string& text, size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// "key": after a comma unless the object or array has just begun.
void append_json_key(std::string& out, std::string_view key) {
    if (!out.empty() && out.back() != '{' && out.back() != '[') out += ',';
    append_json_string(out, key);
    out += ':';
}

void append_json_number(std::string& out, std::string_view key, uint64_t value) {
    append_json_key(out, key);
    out += std::to_string(value);
}

void append_json_text(std::string& out, std::string_view key, std::string_view value) {
    append_json_key(out, key);
    append_json_string(out, value);
}

// "address":N and, when known, "symbol":"name".
void append_json_place(std::string& out, uint64_t address, const std::string& symbol) {
    append_json_number(out, "address", address);
    if (!symbol.empty()) append_json_text(out, "symbol", symbol);
}

}  // namespace

IsaReport::IsaReport(const SymbolTable* symbols) : symbols_(symbols) {
    const uint32_t count = vorlane_isa_count();
    extensions_.resize(count + 1);
    for (uint32_t id = 0; id < count; ++id) {
        extensions_[id].name = vorlane_isa_name(id);
        extensions_[id].level = static_cast<int>(vorlane_isa_level(id));
    }
    extensions_[count].name = kLahfSahfName;
    extensions_[count].level = kLahfSahfLevel;
}

void IsaReport::add(const Step& step, const Options& options) {
    mode_ = options.mode64 ? 64 : options.mode16 ? 16 : 32;
    bytes_ += step.bytes.size();
    const vorlane_instruction& instruction = step.instruction;
    const Escape escape = escape_of(step, mode_);
    auto symbol_at = [&](uint64_t address) {
        return symbols_ != nullptr ? symbols_->target_name(address) : std::string();
    };
    if (step.result <= 0 || step.cut_off || step.too_long ||
        instruction.status != VORLANE_STATUS_OK || escape != Escape::None) {
        if (undecodable_places_ == 0) {
            first_undecodable_ = {step.address, symbol_at(step.address), hex_bytes(step.bytes)};
        }
        ++undecodable_places_;
        undecodable_bytes_ += step.bytes.size();
        vex_ += escape == Escape::Vex;
        evex_ += escape == Escape::Evex;
        return;
    }
    ++instructions_;
    const bool lahf_sahf = mode_ == 64 && instruction.encoding == VORLANE_ENCODING_LEGACY &&
                           instruction.map == VORLANE_MAP_ONE_BYTE &&
                           (instruction.opcode == 0x9E || instruction.opcode == 0x9F);
    const size_t lahf_sahf_id = extensions_.size() - 1;
    // An id this table does not know counts as none.
    const size_t id = lahf_sahf                        ? lahf_sahf_id
                      : instruction.isa < lahf_sahf_id ? instruction.isa
                                                       : 0;
    Extension& extension = extensions_[id];
    ++extension.count;
    const bool runs_without = runs_without_extension(instruction);
    extension.runs_without += runs_without;
    const bool raising = !runs_without && extension.raising.size() < kShown;
    if (extension.first.size() < kShown || raising) {
        std::string text = instruction_text(step.record);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (options.uppercase) {
            for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        Place place{step.address, symbol_at(step.address), std::move(text)};
        if (raising) extension.raising.push_back(place);
        if (extension.first.size() < kShown) extension.first.push_back(std::move(place));
    }
}

std::vector<const IsaReport::Extension*> IsaReport::found() const {
    std::vector<const Extension*> rows;
    for (const Extension& extension : extensions_) {
        if (extension.count != 0) rows.push_back(&extension);
    }
    auto rank = [](const Extension* e) { return e->level == 0 ? 5 : e->level; };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Extension* a, const Extension* b) { return rank(a) < rank(b); });
    return rows;
}

int IsaReport::decoded_level() const {
    int level = instructions_ != 0 ? 1 : 0;
    for (const Extension& extension : extensions_) {
        if (extension.count > extension.runs_without) level = std::max(level, extension.level);
    }
    return level;
}

std::string IsaReport::address_text(uint64_t address) const {
    char text[20];
    std::snprintf(text, sizeof text, "%0*llX", mode_ == 64 ? 16 : 8,
                  static_cast<unsigned long long>(address));
    return text;
}

std::string IsaReport::place_text(const Place& place) const {
    return address_text(place.address) + (place.symbol.empty() ? "" : " <" + place.symbol + ">");
}

void IsaReport::write(std::string& out, bool json) const {
    if (json) {
        write_json(out);
    } else {
        write_text(out);
    }
}

void IsaReport::write_text(std::string& out) const {
    const bool levels = mode_ == 64;
    out += std::to_string(mode_) + "-bit code: " + counted(instructions_, "instruction") + " in " +
           counted(bytes_, "byte");
    if (sections_ != 0) out += ", " + counted(sections_, "section");
    out += "\n\n";

    const std::vector<const Extension*> rows = found();
    size_t name_width = 9;  // "extension"
    for (const Extension* row : rows) name_width = std::max(name_width, row->name.size());
    out += padded("extension", name_width + 2) + (levels ? "level  " : "") +
           "instructions  first at\n";
    for (const Extension* row : rows) {
        const Extension& e = *row;
        out += padded(e.name, name_width + 2);
        if (levels) out += padded(level_name(e.level), 7);
        out +=
            right_aligned(std::to_string(e.count), 12) + "  " + place_text(e.first.front()) + '\n';
    }
    if (rows.empty()) out += "(no instructions)\n";

    out += "\nundecodable: ";
    if (undecodable_places_ == 0) {
        out += "none\n";
    } else {
        out += counted(undecodable_bytes_, "byte") + " in " +
               counted(undecodable_places_, "place") + ", first at " +
               place_text(first_undecodable_) + ": " + first_undecodable_.text + '\n';
        if (vex_ + evex_ != 0) {
            out += "  VEX encodings (C4, C5): " + std::to_string(vex_) +
                   ", EVEX encodings (62): " + std::to_string(evex_) +
                   "; the engine refuses these:\n"
                   "  it steps over their first byte and reads the rest as other instructions, "
                   "which\n"
                   "  the counts above may include\n";
        }
    }

    out += '\n';
    if (!levels) {
        out += "x86-64 levels: do not apply to " + std::to_string(mode_) + "-bit code\n";
        return;
    }
    const int level = decoded_level();
    out += "x86-64 level: ";
    if (level == 0) {
        out += "none (no instructions)\n";
        return;
    }
    // Extensions outside the levels: a processor of the level may lack them.
    std::string outside, older;
    for (const Extension* row : rows) {
        if (row->level == 0 && row->count > row->runs_without) {
            outside += (outside.empty() ? "" : ", ") + row->name;
        }
        if (row->runs_without != 0) older += (older.empty() ? "" : ", ") + row->name;
    }
    if (!outside.empty()) outside = ", and " + outside + ", which no level includes";
    // v4, the highest level, is what the code needs whatever the undecodable bytes are.
    if (undecodable_places_ == 0 || level >= 4) {
        out += level_name(level) + outside + "\n";
    } else if (vex_ + evex_ == 0) {
        out += level_name(level) + " as far as decoded" + outside +
               "; none of the undecodable bytes begins a VEX or EVEX encoding\n";
    } else {
        out += "at least " + level_name(level) +
               "; v3 and v4 cannot be judged yet: VEX encodings (AVX, AVX2, BMI1,\n"
               "  BMI2, FMA, F16C) need v3, EVEX encodings (AVX-512) v4" +
               outside + "\n";
    }
    if (!older.empty()) {
        out += "  (tzcnt and endbr32/endbr64 of " + older +
               " raise no level: processors without the extension run them as bsf and as hint "
               "nops)\n";
    }

    size_t place_width = 0;
    for (const Extension* row : rows) {
        if (row->level < 2) continue;
        for (const Place& place : row->raising) {
            place_width = std::max(place_width, place_text(place).size());
        }
    }
    if (place_width != 0) out += "\nabove the baseline:\n";
    for (const Extension* row : rows) {
        if (row->level < 2) continue;
        for (const Place& place : row->raising) {
            out += "  " + level_name(row->level) + "  " + padded(row->name, name_width + 2) +
                   padded(place_text(place), place_width + 2) + place.text + '\n';
        }
    }
}

void IsaReport::write_json(std::string& out) const {
    const bool levels = mode_ == 64;
    // A level as a number, null outside 64-bit mode and for none.
    auto append_level = [&](int level) {
        append_json_key(out, "level");
        out += levels && level != 0 ? std::to_string(level) : std::string("null");
    };
    out += '{';
    append_json_number(out, "mode", static_cast<uint64_t>(mode_));
    append_json_number(out, "sections", sections_);
    append_json_number(out, "instructions", instructions_);
    append_json_number(out, "bytes", bytes_);
    append_json_key(out, "extensions");
    out += '[';
    const std::vector<const Extension*> rows = found();
    for (const Extension* row : rows) {
        if (out.back() == '}') out += ',';
        out += '{';
        append_json_text(out, "name", row->name);
        append_level(row->level);
        append_json_number(out, "instructions", row->count);
        append_json_number(out, "runs_without", row->runs_without);
        append_json_key(out, "first");
        out += '{';
        append_json_place(out, row->first.front().address, row->first.front().symbol);
        out += "}}";
    }
    out += ']';
    append_json_key(out, "undecodable");
    out += '{';
    append_json_number(out, "bytes", undecodable_bytes_);
    append_json_number(out, "places", undecodable_places_);
    append_json_number(out, "vex", vex_);
    append_json_number(out, "evex", evex_);
    if (undecodable_places_ != 0) {
        append_json_key(out, "first");
        out += '{';
        append_json_place(out, first_undecodable_.address, first_undecodable_.symbol);
        append_json_text(out, "bytes", first_undecodable_.text);
        out += '}';
    }
    out += '}';
    // The level of the decoded code; a lower bound when some bytes could not be decoded.
    const int level = decoded_level();
    append_level(level);
    append_json_key(out, "level_is_lower_bound");
    out += levels && level != 0 && undecodable_places_ != 0 ? "true" : "false";
    append_json_key(out, "raised_by");
    out += '[';
    for (const Extension* row : rows) {
        if (!levels || row->level < 2) continue;
        for (const Place& place : row->raising) {
            if (out.back() == '}') out += ',';
            out += '{';
            append_json_text(out, "extension", row->name);
            append_level(row->level);
            append_json_place(out, place.address, place.symbol);
            append_json_text(out, "text", place.text);
            out += '}';
        }
    }
    out += "]}\n";
}

}  // namespace vorlane_tool
