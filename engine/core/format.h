// The formatters: a DecodedInstruction to its text, in the Intel syntaxes (MASM, GoAsm and NASM,
// option tables of one formatter) and in AT&T syntax, exactly as the first interface's record
// shows it. Every function fills the caller's buffer of `size` bytes and never writes past
// it: at most size - 1 characters, then zeros to the buffer's end (nothing when size is 0); it
// returns the number of characters written. No allocation, no exceptions, no printf.
//
// The instruction's operands are read as the record's operands: operands[0], [1] and [2] are
// the record's operand1, operand2 and operand3 (an empty slot is kind None; a row with the
// attribute second whose operands[0] is not such a slot has them one slot on, as the record
// writer places them), and an operand whose role is Implicit has no text. A memory operand's size
// keyword follows its size in bits (8 byte, 16 word, 32 dword, 64 qword, 48 fword, 80 tbyte, 128
// dqword, any other: none), as the record's size field does. An Immediate operand of immediate_size
// 0 is the constant 1 of the shifts by one.
//
// A cut-off instruction (NeedMore, TooLong) is written as the record shows it: an operand
// marked cut has no text, and an explicit operand of kind Memory keeps its size keyword and
// brackets (its AT&T suffix) cut or not, where no other kind has any; without a name the
// mnemonic is the word of the last lock or repeat prefix whose next byte was read.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/decoded.h"
#include "vorlane.h"

namespace vorlane::core {

enum class Syntax : uint8_t { Masm, GoAsm, Nasm, Att };

// The members stand in the order of the options word's bytes (format_options).
struct FormatOptions {
    bool tabulation = false;  // pad the prefix words and mnemonic to 11 characters
    Syntax syntax = Syntax::Masm;
    bool prefixed_numbers = false;  // 0x1F instead of 1Fh
    bool show_segments = false;     // the segment of every memory operand, default ones too
};
static_assert(sizeof(FormatOptions) == 4);

// The options as the first interface's options word gives them (OPTION_*, SYNTAX_* of
// vorlane.h), each byte read on its own: tabulation and prefixed numbers by
// their exact value, any non-zero top byte shows segments, SYNTAX_ATT exactly selects AT&T, and
// a syntax byte other than MASM, NASM and AT&T is GoAsm. Inline: the record writer reads the
// options of every instruction.
inline constexpr auto kSyntaxBytes = [] {  // the syntax by the word's second byte
    std::array<Syntax, 256> syntaxes{};
    syntaxes.fill(Syntax::GoAsm);
    syntaxes[SYNTAX_MASM >> 8] = Syntax::Masm;
    syntaxes[SYNTAX_NASM >> 8] = Syntax::Nasm;
    syntaxes[SYNTAX_ATT >> 8] = Syntax::Att;
    return syntaxes;
}();
inline FormatOptions format_options(uint32_t options) {
    static_assert(OPTION_TABULATION == 0x1u && OPTION_PREFIXED_NUMBERS == 0x10000u);
    const Syntax syntax = kSyntaxBytes[(options >> 8) & 0xFFu];
    if constexpr (std::endian::native == std::endian::little) {
        // The flag bytes all at once: bytes 0 and 2 turned to zero where they are 1, then bit 7
        // of each byte set where the byte is not zero (the low seven bits' carry, or bit 7
        // itself), moved to bit 0; byte 1 takes the syntax.
        const uint32_t x = options ^ 0x00010001u;
        const uint32_t nonzero = (((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) & 0x80808080u;
        const uint32_t flags = ((~nonzero & 0x00800080u) | (nonzero & 0x80000000u)) >> 7;
        return std::bit_cast<FormatOptions>(flags | static_cast<uint32_t>(syntax) << 8);
    } else {
        FormatOptions o;
        o.syntax = syntax;
        o.tabulation = (options & 0xFFu) == OPTION_TABULATION;
        o.prefixed_numbers = (options & 0xFF0000u) == OPTION_PREFIXED_NUMBERS;
        o.show_segments = (options & 0xFF000000u) != 0;
        return o;
    }
}

// The whole text: prefix words, mnemonic, operands ("add dword ptr [eax+ecx*4+10h] , 05h",
// "addl $05h , 10h(%eax,%ecx,4)"). With a buffer of 64 bytes it is the record's text field.
size_t format_instruction(const DecodedInstruction& d, const FormatOptions& options, char* out,
                          size_t size);
// format_text, the same text with only its terminating zero after it, is inline in
// core/text_builders.h, where vorlane_format builds its text without a call.

// The mnemonic field of the record: the syntax's name with its blank ("add ", "lcall "), the
// AT&T size suffix not included; "??? " for an Invalid instruction.
size_t format_mnemonic(const DecodedInstruction& d, const FormatOptions& options, char* out,
                       size_t size);

// The text of operands[index] alone, as the record's 32-byte operand text holds it: a register
// name ("eax", "st(1)"), an address without size keyword, segment and brackets ("eax+ecx*4+10h",
// "10h(%eax,%ecx,4)"), a number ("05h", a branch target "00401003h"). Empty for an implicit,
// cut or absent operand.
size_t format_operand(const DecodedInstruction& d, int index, const FormatOptions& options,
                      char* out, size_t size);

// All the record's texts at once, each operand's text built once for both the whole text and
// its field: the text (64 bytes), the mnemonic field (16) and the record's three operand texts
// (32 each, by the record's slots as above: the text of an operand that has one, zeros
// otherwise). Each field ends in zeros after its text, as the functions above leave it.
void format_record_texts(const DecodedInstruction& d, const FormatOptions& options,
                         char (&text)[64], char (&mnemonic)[16], char (&operand1)[32],
                         char (&operand2)[32], char (&operand3)[32]);

}  // namespace vorlane::core
