// Text from a file or the command line made safe to print: names of symbols, sections and
// segments, file names and echoed arguments go to a terminal, which would act on the escape
// sequences and control characters a crafted file puts in them.
#pragma once

#include <string>
#include <string_view>

namespace vorlane_tool {

// The text with a backslash written "\\", newline, tab and carriage return "\n", "\t", "\r",
// other control characters and bytes that are not UTF-8 "\xNN" (two lower-case digits), and
// the UTF-8 characters that steer a terminal or the direction of text (C1 controls U+0080 to
// U+009F, U+2028 and U+2029, the bidirectional marks and overrides) "\xNN" byte by byte.
// Other UTF-8 characters are kept.
std::string printable(std::string_view text);

// The text itself when it has at most `longest` bytes; else its first bytes (not cutting a
// UTF-8 character) and "... (N bytes)", so that a huge argument is not echoed whole. Messages
// go through printable() as they are printed, so this does not escape.
std::string shortened(std::string_view text, size_t longest = 64);

}  // namespace vorlane_tool
