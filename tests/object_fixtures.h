// Small object files written byte by byte: COFF objects, Mach-O files (thin and universal) and
// ELF files, as the tests, the object-file benchmark and the fuzzers' seed writer need them. No
// toolchain for these formats is needed, and each file can be bent where a test wants it bent.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace object_fixtures {

using Bytes = std::vector<uint8_t>;

// Appends little-endian (or big-endian) fields and fixed-size names; patches them later.
struct Out {
    Bytes bytes;
    size_t size() const { return bytes.size(); }
    void put(uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void put_be(uint64_t value, size_t size) {
        for (size_t i = size; i-- > 0;) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void patch(size_t at, uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    }
    void put_name(const std::string& name, size_t size) {
        for (size_t i = 0; i < size; ++i) bytes.push_back(i < name.size() ? name[i] : 0);
    }
    void append(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
    void pad_to(size_t size) {
        if (bytes.size() < size) bytes.resize(size, 0);
    }
};

// ---- COFF -----------------------------------------------------------------------------------

constexpr uint16_t kCoffI386 = 0x14C;
constexpr uint16_t kCoffAmd64 = 0x8664;

struct CoffSection {
    std::string name;  // longer than 8 bytes: kept in the string table
    Bytes code;
};

struct CoffSymbol {
    std::string name;
    int16_t section;  // 1-based
    uint32_t value;
};

// A COFF object file: header, section table, the sections' bytes, symbols, string table. Every
// section is code (IMAGE_SCN_CNT_CODE | MEM_EXECUTE); symbols are external functions.
inline Bytes coff_object(uint16_t machine, const std::vector<CoffSection>& sections,
                         const std::vector<CoffSymbol>& symbols) {
    Out strings;
    strings.put(0, 4);  // the table's size, patched below
    auto name_field = [&](Out& out, const std::string& name, bool section) {
        if (name.size() <= 8) return out.put_name(name, 8);
        const size_t at = strings.size();
        strings.bytes.insert(strings.bytes.end(), name.begin(), name.end());
        strings.bytes.push_back(0);
        if (section) {
            out.put_name(std::string("/").append(std::to_string(at)), 8);
        } else {
            out.put(0, 4);
            out.put(at, 4);
        }
    };
    size_t code_size = 0;
    for (const CoffSection& s : sections) code_size += s.code.size();
    const size_t table_end = 20 + 40 * sections.size();
    Out out;
    out.put(machine, 2), out.put(sections.size(), 2), out.put(0, 4);
    out.put(symbols.empty() ? 0 : table_end + code_size, 4), out.put(symbols.size(), 4);
    out.put(0, 2), out.put(0, 2);
    size_t at = table_end;
    for (const CoffSection& s : sections) {
        name_field(out, s.name, true);
        out.put(0, 4), out.put(0, 4), out.put(s.code.size(), 4), out.put(at, 4);
        out.put(0, 4), out.put(0, 4), out.put(0, 2), out.put(0, 2);
        out.put(0x60000020, 4);
        at += s.code.size();
    }
    for (const CoffSection& s : sections) out.append(s.code);
    for (const CoffSymbol& symbol : symbols) {
        name_field(out, symbol.name, false);
        out.put(symbol.value, 4), out.put(static_cast<uint16_t>(symbol.section), 2);
        out.put(0x20, 2), out.put(2, 1), out.put(0, 1);
    }
    strings.patch(0, strings.size(), 4);
    if (!symbols.empty()) out.append(strings.bytes);
    return out.bytes;
}

// ---- Mach-O ---------------------------------------------------------------------------------

constexpr uint32_t kCpuX86 = 7;
constexpr uint32_t kCpuX86_64 = 0x01000007;
constexpr uint32_t kCpuArm64 = 0x0100000C;

struct MachSection {
    std::string segment, name;
    uint64_t address;
    Bytes code;
    bool instructions = true;  // S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS
    uint8_t kind = 0;          // the section type: 0 regular, 1 zero-fill
};

struct MachSymbol {
    std::string name;
    uint8_t section;  // 1-based, as n_sect
    uint64_t address;
};

// A Mach-O executable (or object file) with one segment holding the given sections, and a
// symbol table.
inline Bytes mach_o(bool wide, uint32_t cpu, const std::vector<MachSection>& sections,
                    const std::vector<MachSymbol>& symbols, bool object = false) {
    const size_t header = wide ? 32 : 28, segment = wide ? 72 : 56, entry = wide ? 80 : 68;
    const size_t commands = segment + entry * sections.size() + 24;
    size_t code_at = header + commands;
    size_t code_size = 0;
    for (const MachSection& s : sections) code_size += s.code.size();
    const size_t symbols_at = code_at + code_size, symbol_size = wide ? 16 : 12;
    Out names;
    names.put(0, 1);
    Out out;
    out.put(wide ? 0xFEEDFACF : 0xFEEDFACE, 4), out.put(cpu, 4), out.put(3, 4);
    out.put(object ? 1 : 2, 4), out.put(2, 4), out.put(commands, 4), out.put(0, 4);
    if (wide) out.put(0, 4);
    out.put(wide ? 0x19 : 0x1, 4), out.put(segment + entry * sections.size(), 4);
    out.put_name(sections.empty() ? "__TEXT" : sections[0].segment, 16);
    const size_t word = wide ? 8 : 4;
    out.put(0, word), out.put(0, word), out.put(0, word), out.put(symbols_at, word);
    out.put(7, 4), out.put(5, 4), out.put(sections.size(), 4), out.put(0, 4);
    for (const MachSection& s : sections) {
        out.put_name(s.name, 16), out.put_name(s.segment, 16);
        out.put(s.address, word), out.put(s.code.size(), word), out.put(code_at, 4);
        out.put(0, 4), out.put(0, 4), out.put(0, 4);
        out.put((s.instructions ? 0x80000400u : 0) | s.kind, 4);
        out.put(0, 4), out.put(0, 4);
        if (wide) out.put(0, 4);
        code_at += s.code.size();
    }
    Out table;
    for (const MachSymbol& symbol : symbols) {
        table.put(names.size(), 4), table.put(0x0F, 1), table.put(symbol.section, 1);
        table.put(0, 2), table.put(symbol.address, word);
        names.bytes.insert(names.bytes.end(), symbol.name.begin(), symbol.name.end());
        names.put(0, 1);
    }
    out.put(0x2, 4), out.put(24, 4), out.put(symbols_at, 4), out.put(symbols.size(), 4);
    out.put(symbols_at + symbol_size * symbols.size(), 4), out.put(names.size(), 4);
    for (const MachSection& s : sections) out.append(s.code);
    out.append(table.bytes);
    out.append(names.bytes);
    return out.bytes;
}

struct FatSlice {
    uint32_t cpu;
    Bytes file;
};

// A universal file: the big-endian fat header (with 64-bit offsets and sizes when wide), then
// each slice at a 4096-byte boundary.
inline Bytes universal(const std::vector<FatSlice>& slices, bool wide = false) {
    Out out;
    out.put_be(wide ? 0xCAFEBABF : 0xCAFEBABE, 4), out.put_be(slices.size(), 4);
    size_t at = 4096;
    for (const FatSlice& slice : slices) {
        out.put_be(slice.cpu, 4), out.put_be(3, 4), out.put_be(at, wide ? 8 : 4);
        out.put_be(slice.file.size(), wide ? 8 : 4), out.put_be(12, 4);
        if (wide) out.put(0, 4);
        at = (at + slice.file.size() + 4095) / 4096 * 4096;
    }
    for (const FatSlice& slice : slices) {
        out.pad_to((out.size() + 4095) / 4096 * 4096);
        out.append(slice.file);
    }
    return out.bytes;
}

// ---- ELF ------------------------------------------------------------------------------------

constexpr uint32_t kShtProgbits = 1, kShtSymtab = 2, kShtStrtab = 3, kShtDynsym = 11;
constexpr uint64_t kShfAlloc = 2, kShfExec = 4;
constexpr uint32_t kPtLoad = 1, kPtDynamic = 2;
constexpr uint32_t kPfX = 1, kPfR = 4;

struct ElfSection {
    std::string name;
    uint32_t type;
    uint64_t flags;
    uint64_t address;
    uint64_t offset;  // where its bytes go in the file
    Bytes bytes;
    uint32_t link = 0;
    uint64_t entry_size = 0;
};

struct ElfSegment {
    uint32_t type, flags;
    uint64_t offset, address, size;
};

// A 64-bit x86-64 ELF file: header, program headers right after it, the sections' bytes at
// their offsets (in increasing order), then the section headers (a null one and .shstrtab added)
// unless section_headers is false.
inline Bytes elf64(uint16_t type, const std::vector<ElfSection>& sections,
                   const std::vector<ElfSegment>& segments, bool section_headers = true) {
    Out out;
    out.put_be(0x7F454C46, 4), out.put(2, 1), out.put(1, 1), out.put(1, 1);
    out.pad_to(16);
    out.put(type, 2), out.put(62, 2), out.put(1, 4), out.put(0, 8);
    out.put(segments.empty() ? 0 : 64, 8);
    const size_t shoff_at = out.size();
    out.put(0, 8), out.put(0, 4), out.put(64, 2), out.put(56, 2), out.put(segments.size(), 2);
    out.put(64, 2), out.put(0, 2), out.put(0, 2);
    for (const ElfSegment& s : segments) {
        out.put(s.type, 4), out.put(s.flags, 4), out.put(s.offset, 8), out.put(s.address, 8);
        out.put(s.address, 8), out.put(s.size, 8), out.put(s.size, 8), out.put(16, 8);
    }
    for (const ElfSection& s : sections) {
        out.pad_to(s.offset);  // sections come in the order of their offsets
        out.append(s.bytes);
    }
    if (!section_headers) return out.bytes;
    Out names;
    names.put(0, 1);
    std::vector<size_t> name_at;
    for (const ElfSection& s : sections) {
        name_at.push_back(names.size());
        names.bytes.insert(names.bytes.end(), s.name.begin(), s.name.end());
        names.put(0, 1);
    }
    const size_t shstrtab_name = names.size();
    names.put_name(".shstrtab", 10);
    const size_t names_at = out.size();
    out.append(names.bytes);
    out.pad_to((out.size() + 7) / 8 * 8);
    out.patch(shoff_at, out.size(), 8);
    out.patch(shoff_at + 20, sections.size() + 2, 2);  // e_shnum
    out.patch(shoff_at + 22, sections.size() + 1, 2);  // e_shstrndx
    out.pad_to(out.size() + 64);                       // the null section
    for (size_t i = 0; i < sections.size(); ++i) {
        const ElfSection& s = sections[i];
        out.put(name_at[i], 4), out.put(s.type, 4), out.put(s.flags, 8), out.put(s.address, 8);
        out.put(s.offset, 8), out.put(s.bytes.size(), 8), out.put(s.link, 4), out.put(0, 4);
        out.put(1, 8), out.put(s.entry_size, 8);
    }
    out.put(shstrtab_name, 4), out.put(kShtStrtab, 4), out.put(0, 8), out.put(0, 8);
    out.put(names_at, 8), out.put(names.size(), 8), out.put(0, 4), out.put(0, 4);
    out.put(1, 8), out.put(0, 8);
    return out.bytes;
}

// Elf64_Sym entries (a null one first) and their string table, for .symtab or .dynsym.
struct ElfSymbols {
    Bytes table, names;
};

inline ElfSymbols elf_symbols(const std::vector<std::pair<std::string, uint64_t>>& functions,
                              uint16_t section) {
    Out table, names;
    names.put(0, 1);
    table.pad_to(24);
    for (const auto& [name, address] : functions) {
        table.put(names.size(), 4), table.put(0x12, 1), table.put(0, 1), table.put(section, 2);
        table.put(address, 8), table.put(0, 8);
        names.bytes.insert(names.bytes.end(), name.begin(), name.end());
        names.put(0, 1);
    }
    return {table.bytes, names.bytes};
}

// A 64-bit executable without section headers: an executable segment at 0x401200 holding
// E8 00 00 00 00 C3 (a call to the next instruction, a return), a data segment with the
// dynamic symbols "start" (0x401200) and "exported" (0x401205), their names and a hash table
// (DT_GNU_HASH when gnu, else DT_HASH), and the dynamic segment naming them when with_dynamic.
inline Bytes elf64_segments(bool gnu, bool with_dynamic) {
    const ElfSymbols dynamic = elf_symbols({{"start", 0x401200}, {"exported", 0x401205}}, 1);
    const uint64_t data = 0x402300;  // where the data segment (file offset 0x300) is loaded
    Out hash;                        // one bucket, the null symbol and the two
    for (uint32_t v : {1u, 3u, 1u, 0u, 2u, 0u}) hash.put(v, 4);
    Out gnu_hash;  // one bucket from symbol 1; the chain ends at symbol 2
    for (uint32_t v : {1u, 1u, 1u, 6u}) gnu_hash.put(v, 4);
    gnu_hash.put(~uint64_t{0}, 8), gnu_hash.put(1, 4), gnu_hash.put(0x10, 4), gnu_hash.put(0x21, 4);
    Out entries;
    const std::pair<uint64_t, uint64_t> tags[] = {
        {gnu ? 0x6FFFFEF5 : 4, data + 0x80}, {5, data + 0x60}, {6, data},
        {10, dynamic.names.size()},          {11, 24},         {0, 0}};
    for (auto [tag, value] : tags) entries.put(tag, 8), entries.put(value, 8);
    const std::vector<ElfSection> contents = {
        {"code", 0, 0, 0, 0x200, {0xE8, 0, 0, 0, 0, 0xC3}},
        {"dynsym", 0, 0, 0, 0x300, dynamic.table},
        {"dynstr", 0, 0, 0, 0x360, dynamic.names},
        {"hash", 0, 0, 0, 0x380, gnu ? gnu_hash.bytes : hash.bytes},
        {"dynamic", 0, 0, 0, 0x400, entries.bytes}};
    std::vector<ElfSegment> segments = {{kPtLoad, kPfR | kPfX, 0x200, 0x401200, 6},
                                        {kPtLoad, kPfR, 0x300, data, 0x160}};
    if (with_dynamic) segments.push_back({kPtDynamic, kPfR, 0x400, data + 0x100, 96});
    return elf64(3, contents, segments, false);
}

// ---- PE -------------------------------------------------------------------------------------

// A PE image (PE32, or PE32+ for AMD64) at image base 0x400000 with one code section ".text"
// at RVA 0x1000, and the COFF symbols given (section 1, values from the section's start).
inline Bytes pe_image(uint16_t machine, const Bytes& code, const std::vector<CoffSymbol>& symbols) {
    const bool wide = machine == kCoffAmd64;
    const size_t optional_size = wide ? 240 : 224, headers = 0x40 + 4 + 20 + optional_size + 40;
    const size_t code_at = (headers + 0x1FF) / 0x200 * 0x200;
    Out out;
    out.put('M', 1), out.put('Z', 1);
    out.pad_to(0x3C);
    out.put(0x40, 4);
    out.put_be(0x50450000, 4);
    out.put(machine, 2), out.put(1, 2), out.put(0, 4);
    out.put(symbols.empty() ? 0 : code_at + code.size(), 4), out.put(symbols.size(), 4);
    out.put(optional_size, 2), out.put(0x0102, 2);
    const size_t optional_at = out.size();
    out.put(wide ? 0x20B : 0x10B, 2);
    out.pad_to(optional_at + 16);
    out.put(0x1000, 4);  // the entry point
    if (wide) {
        out.put(0x1000, 4), out.put(0x400000, 8);
    } else {
        out.put(0x1000, 4), out.put(0x2000, 4), out.put(0x400000, 4);
    }
    out.pad_to(optional_at + optional_size);
    out.put_name(".text", 8), out.put(code.size(), 4), out.put(0x1000, 4);
    out.put(code.size(), 4), out.put(code_at, 4), out.put(0, 12), out.put(0x60000020, 4);
    out.pad_to(code_at);
    out.append(code);
    for (const CoffSymbol& symbol : symbols) {
        out.put_name(symbol.name, 8), out.put(symbol.value, 4);
        out.put(static_cast<uint16_t>(symbol.section), 2), out.put(0x20, 2), out.put(2, 1);
        out.put(0, 1);
    }
    if (!symbols.empty()) out.put(4, 4);  // an empty string table
    return out.bytes;
}

}  // namespace object_fixtures
