// Getting the bytes to disassemble: hex text from the command line, a file or standard input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane_tool {

// Parses hex pairs, separated by whitespace or not ("83 44 88" or "834488"), any case.
// Each whitespace-separated group must hold an even number of digits. Throws UsageError.
std::vector<uint8_t> parse_hex(std::string_view text);

// Reads the whole file; "-" reads standard input. Throws UsageError naming the file.
std::vector<uint8_t> read_input_file(const std::string& path);

}  // namespace vorlane_tool
