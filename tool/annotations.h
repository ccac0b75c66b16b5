// What an object file tells about the code besides its code symbols: the relocations in its
// bytes, names for the data and import slots its operands address, and its list of sections.
#pragma once

#include <gelf.h>
#include <libelf.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"
#include "objects.h"

namespace vorlane_tool {

struct Relocation {
    uint64_t address = 0;  // the first byte of the field it patches
    uint32_t size = 4;     // bytes of the field
    std::string type;      // "R_X86_64_PLT32", "IMAGE_REL_I386_DIR32", "X86_64_RELOC_BRANCH"
    std::string symbol;    // its symbol's name, or the name of the section it refers to
    int64_t addend = 0;    // explicit (ELF RELA) or read from the field
    bool explicit_addend = false;
    // PC-relative: the field holds target - (field address + pc_bias) plus the addend.
    bool pc_relative = false;
    int64_t pc_bias = 0;
    // The address of the GOT relative to the code (R_386_GOTPC): the addend says where the
    // code is, so only the symbol names the operand.
    bool symbol_only = false;
    // An ELF relocation against a section: which of Annotations::section_symbols holds the
    // symbols of that section, by offset (-1: none).
    int32_t section = -1;
};

// One row of --list-sections.
struct SectionRow {
    std::string name;
    uint64_t address = 0;
    uint64_t size = 0;
    std::string flags;  // "CODE ALLOC READONLY", ...
};

struct Annotations {
    std::vector<Relocation> relocations;  // by address
    SymbolTable data;                     // data symbols, import and GOT slots
    std::vector<SectionRow> sections;
    // The symbols of the sections that relocations refer to, at their offsets in the section.
    std::vector<SymbolTable> section_symbols;

    // The relocations whose fields start in [begin, end).
    std::pair<const Relocation*, const Relocation*> in(uint64_t begin, uint64_t end) const;
    // Moves every address by `offset` (--adjust-vma) and, with `demangle`, demangles the names.
    void transform(uint64_t offset, bool demangle);
    // The name a relocation gives to the instruction that ends at `end`: "puts", the symbol a
    // section's offset lands in ("hidden_table" for .rodata+0x0), else ".rodata+0x10".
    std::string target(const Relocation& relocation, uint64_t end) const;
};
// "R_X86_64_PLT32 puts-0x4", as a relocation line shows it (the addend of RELA only).
std::string relocation_text(const Relocation& relocation);

// The demangled C++ name, or the name itself; a suffix from "@" on is kept ("f()@plt").
std::string demangled(std::string_view name);
// The table with every address moved by `offset` and, with `demangle`, the names demangled.
SymbolTable transformed(const SymbolTable& table, uint64_t offset, bool demangle);

// Whether libelf (and libdw) may read the ELF file: its section header table and sections lie
// in the file and hold their bytes in earnest, so that what libelf holds for them is bounded by
// the file's real bytes, not by what its header declares.
bool libelf_may_read(const InputFile& file);
// A libelf handle of its own on the file; null when libelf_may_read() refuses it.
using ElfHandle = std::unique_ptr<Elf, int (*)(Elf*)>;
ElfHandle open_elf(const InputFile& file);
// The name of an ELF section, "" when it has none.
std::string elf_section_name(Elf* elf, size_t index);

// Reads the relocations of the code sections of `image` (relocations.cpp).
void add_relocations(const InputFile& file, const ObjectImage& image, Annotations& notes);
// Reads data symbols, GOT and import slots, export labels (which go to image.symbols) and the
// section list (addresses.cpp).
void add_address_names(const InputFile& file, ObjectImage& image, Annotations& notes);

}  // namespace vorlane_tool
