#include "input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "options.h"

namespace vorlane_tool {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string display_name(const std::string& path) {
    return path == "-" ? std::string("standard input") : "'" + path + "'";
}

}  // namespace

std::vector<uint8_t> parse_hex(std::string_view text) {
    std::vector<uint8_t> bytes;
    size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        size_t group_end = i;
        while (group_end < text.size() && !is_blank(text[group_end])) ++group_end;
        std::string_view group = text.substr(i, group_end - i);
        for (char c : group) {
            if (hex_digit(c) < 0) {
                throw UsageError("malformed hex '" + std::string(text) + "': '" +
                                 std::string(1, c) + "' is not a hex digit");
            }
        }
        if (group.size() % 2 != 0) {
            throw UsageError("malformed hex '" + std::string(text) + "': '" + std::string(group) +
                             "' has an odd number of digits");
        }
        for (size_t k = 0; k < group.size(); k += 2) {
            bytes.push_back(
                static_cast<uint8_t>(hex_digit(group[k]) * 16 + hex_digit(group[k + 1])));
        }
        i = group_end;
    }
    return bytes;
}

std::vector<uint8_t> read_input_file(const std::string& path) {
    bool from_stdin = path == "-";
    std::unique_ptr<FILE, int (*)(FILE*)> file(from_stdin ? stdin : std::fopen(path.c_str(), "rb"),
                                               from_stdin ? [](FILE*) { return 0; } : std::fclose);
    if (!file) {
        throw UsageError("cannot read " + display_name(path) + ": " + std::strerror(errno));
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (std::ferror(file.get())) {
        throw UsageError("cannot read " + display_name(path) + ": " + std::strerror(errno));
    }
    return bytes;
}

}  // namespace vorlane_tool
