// Output of one decode: an aligned text line or a JSON object on one line.
#pragma once

#include <string>
#include <string_view>

#include "annotations.h"
#include "options.h"
#include "sweep.h"

namespace vorlane_tool {

// What an object file adds to a line: the symbol at the address and the name of the target.
struct LineNames {
    std::string_view label;   // empty: no symbol here
    std::string target_name;  // "puts" or "main+0x1C"; empty: none
    std::string memory_name;  // the symbol a memory operand's known address lands in
    std::string_view source;  // "file.c:12" (JSON only)
    // The relocations in the instruction's bytes, shown with -r.
    std::pair<const Relocation*, const Relocation*> relocations{nullptr, nullptr};
};

// "ADDRESS  BYTES  TEXT": the address in hex (8 digits in 32-bit mode, 16 in 64-bit mode), the
// bytes as spaced hex pairs padded so that the text lines up, then the text without trailing
// blanks, " <target name>", "  ; <memory name>" (names as printable() shows them) and, for a
// cut-off instruction, "; cut off (3 of 5 bytes)"; then a line for each relocation in
// names.relocations. Without the bytes (--no-show-raw-insn): "ADDRESS  TEXT".
void append_text_line(std::string& out, const Step& step, const Options& options,
                      const LineNames& names = {});

// "ADDRESS <symbol>:", the label line before the instruction at a symbol's address.
void append_label_line(std::string& out, uint64_t address, std::string_view label,
                       const Options& options);

// One JSON object and a newline: address, bytes, result, the record's output fields and their
// readable names.
void append_json_line(std::string& out, const Step& step, const Options& options,
                      const LineNames& names = {});

// A line before the lines of a section or a universal file's slice:
// {"section":{"name":...,"address":...,"size":...}},
// {"slice":{"arch":...,"offset":...,"size":...}}.
void append_json_heading(std::string& out, std::string_view kind, std::string_view name_key,
                         std::string_view name, std::string_view where_key, uint64_t where,
                         uint64_t size);

// Appends text as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view text);

// The instruction text of a decode: the record's text, or, when the record's text field is
// full, the text composed again from the mnemonic and operand texts so that nothing is cut.
std::string instruction_text(const InstructionRecord& record);

}  // namespace vorlane_tool
