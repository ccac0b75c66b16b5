#include "printable.h"

#include <cstdint>
#include <cstdio>

namespace vorlane_tool {

namespace {

// The length of the UTF-8 character at text[i] (2 to 4) and its code point, or 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF).
size_t utf8_character(std::string_view text, size_t i, uint32_t& code) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() - i < length) return 0;
    code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool steers_the_terminal(uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x200E || code == 0x200F ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void append_escaped(std::string& out, uint8_t byte) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    out += hex;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        if (byte >= 0x80) {
            uint32_t code = 0;
            const size_t length = utf8_character(text, i, code);
            if (length != 0 && !steers_the_terminal(code)) {
                out.append(text.substr(i, length));
            } else {
                for (size_t k = 0; k < (length != 0 ? length : 1); ++k) {
                    append_escaped(out, static_cast<uint8_t>(text[i + k]));
                }
            }
            i += length != 0 ? length : 1;
            continue;
        }
        switch (byte) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    append_escaped(out, byte);
                } else {
                    out += static_cast<char>(byte);
                }
        }
        ++i;
    }
    return out;
}

std::string shortened(std::string_view text, size_t longest) {
    if (text.size() <= longest) return std::string(text);
    size_t cut = longest;
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace vorlane_tool
