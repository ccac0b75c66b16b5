// Output of one decode: an aligned text line or a JSON object on one line.
#pragma once

#include <string>
#include <string_view>

#include "options.h"
#include "sweep.h"

namespace vorlane_tool {

// "ADDRESS  BYTES  TEXT": the address in hex (8 digits in 32-bit mode, 16 in 64-bit mode), the
// bytes as spaced hex pairs padded so that the text lines up, then the text without trailing
// blanks.
void append_text_line(std::string& out, const Step& step, const Options& options);

// One JSON object and a newline: address, bytes, result and every output field of the record.
void append_json_line(std::string& out, const Step& step, const Options& options);

// Appends text as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vorlane_tool
