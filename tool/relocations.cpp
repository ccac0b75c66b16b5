// Relocations of the code sections: ELF REL and RELA (i386 and x86-64) through libelf, COFF
// object relocations and Mach-O section relocations through the layout readers.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "annotations.h"
#include "layout.h"

namespace vorlane_tool {

namespace {

struct TypeInfo {
    uint32_t number;
    const char* name;
    uint8_t size;
    bool pc_relative;
};

constexpr TypeInfo kElf64[] = {
    {0, "R_X86_64_NONE", 0, false},      {1, "R_X86_64_64", 8, false},
    {2, "R_X86_64_PC32", 4, true},       {3, "R_X86_64_GOT32", 4, false},
    {4, "R_X86_64_PLT32", 4, true},      {9, "R_X86_64_GOTPCREL", 4, true},
    {10, "R_X86_64_32", 4, false},       {11, "R_X86_64_32S", 4, false},
    {12, "R_X86_64_16", 2, false},       {13, "R_X86_64_PC16", 2, true},
    {14, "R_X86_64_8", 1, false},        {15, "R_X86_64_PC8", 1, true},
    {19, "R_X86_64_TLSGD", 4, true},     {20, "R_X86_64_TLSLD", 4, true},
    {21, "R_X86_64_DTPOFF32", 4, false}, {22, "R_X86_64_GOTTPOFF", 4, true},
    {23, "R_X86_64_TPOFF32", 4, false},  {24, "R_X86_64_PC64", 8, true},
    {25, "R_X86_64_GOTOFF64", 8, false}, {26, "R_X86_64_GOTPC32", 4, true},
    {41, "R_X86_64_GOTPCRELX", 4, true}, {42, "R_X86_64_REX_GOTPCRELX", 4, true},
};

constexpr TypeInfo kElf32[] = {
    {0, "R_386_NONE", 0, false},     {1, "R_386_32", 4, false},
    {2, "R_386_PC32", 4, true},      {3, "R_386_GOT32", 4, false},
    {4, "R_386_PLT32", 4, true},     {9, "R_386_GOTOFF", 4, false},
    {10, "R_386_GOTPC", 4, true},    {14, "R_386_TLS_TPOFF", 4, false},
    {15, "R_386_TLS_IE", 4, false},  {16, "R_386_TLS_GOTIE", 4, false},
    {17, "R_386_TLS_LE", 4, false},  {18, "R_386_TLS_GD", 4, false},
    {19, "R_386_TLS_LDM", 4, false}, {20, "R_386_16", 2, false},
    {21, "R_386_PC16", 2, true},     {22, "R_386_8", 1, false},
    {23, "R_386_PC8", 1, true},      {43, "R_386_GOT32X", 4, false},
};

// COFF: the bias of a PC-relative field is its own size plus the bytes behind it (REL32_N).
constexpr TypeInfo kCoff32[] = {
    {0x06, "IMAGE_REL_I386_DIR32", 4, false},   {0x07, "IMAGE_REL_I386_DIR32NB", 4, false},
    {0x0A, "IMAGE_REL_I386_SECTION", 2, false}, {0x0B, "IMAGE_REL_I386_SECREL", 4, false},
    {0x14, "IMAGE_REL_I386_REL32", 4, true},
};

constexpr TypeInfo kCoff64[] = {
    {0x01, "IMAGE_REL_AMD64_ADDR64", 8, false},   {0x02, "IMAGE_REL_AMD64_ADDR32", 4, false},
    {0x03, "IMAGE_REL_AMD64_ADDR32NB", 4, false}, {0x04, "IMAGE_REL_AMD64_REL32", 4, true},
    {0x05, "IMAGE_REL_AMD64_REL32_1", 4, true},   {0x06, "IMAGE_REL_AMD64_REL32_2", 4, true},
    {0x07, "IMAGE_REL_AMD64_REL32_3", 4, true},   {0x08, "IMAGE_REL_AMD64_REL32_4", 4, true},
    {0x09, "IMAGE_REL_AMD64_REL32_5", 4, true},   {0x0A, "IMAGE_REL_AMD64_SECTION", 2, false},
    {0x0B, "IMAGE_REL_AMD64_SECREL", 4, false},
};

constexpr const char* kMachO64[] = {
    "X86_64_RELOC_UNSIGNED", "X86_64_RELOC_SIGNED",   "X86_64_RELOC_BRANCH",
    "X86_64_RELOC_GOT_LOAD", "X86_64_RELOC_GOT",      "X86_64_RELOC_SUBTRACTOR",
    "X86_64_RELOC_SIGNED_1", "X86_64_RELOC_SIGNED_2", "X86_64_RELOC_SIGNED_4",
    "X86_64_RELOC_TLV",
};
constexpr const char* kMachO32[] = {
    "GENERIC_RELOC_VANILLA",   "GENERIC_RELOC_PAIR",           "GENERIC_RELOC_SECTDIFF",
    "GENERIC_RELOC_PB_LA_PTR", "GENERIC_RELOC_LOCAL_SECTDIFF", "GENERIC_RELOC_TLV",
};

// A type the table does not know keeps its number: "type 77".
template <size_t N>
TypeInfo type_info(const TypeInfo (&table)[N], uint32_t number) {
    for (const TypeInfo& info : table) {
        if (info.number == number) return info;
    }
    return {number, nullptr, 4, false};
}

std::string type_name(const TypeInfo& info) {
    return info.name != nullptr ? info.name : "type " + std::to_string(info.number);
}

int64_t sign_extend(uint64_t value, uint32_t size) {
    if (size == 0 || size >= 8) return static_cast<int64_t>(value);
    const unsigned shift = 64 - 8 * size;
    return static_cast<int64_t>(value << shift) >> shift;
}

// The field's value as the file holds it, sign-extended; 0 when it is not in the file.
int64_t implicit_addend(const InputFile& file, uint64_t file_offset, uint32_t size) {
    return sign_extend(Region(file, file_offset, size).get(0, size), size);
}

// The code section that holds the file bytes at `offset`, if any.
const CodeSection* code_at(const ObjectImage& image, uint64_t file_offset, uint64_t size) {
    for (const CodeSection& section : image.sections) {
        if (section.file_offset == file_offset && section.size == size) return &section;
    }
    return nullptr;
}

// The named symbols that a relocatable file's symbol table defines in `section`, at their
// offsets in it.
SymbolTable section_symbols(const InputFile& file, size_t section) {
    SymbolTable table;
    for_each_elf_symbol(file, SHT_SYMTAB, [&](const ElfSymbol& sym) {
        const int type = GELF_ST_TYPE(sym.info);
        if (sym.section != section ||
            (type != STT_OBJECT && type != STT_FUNC && type != STT_NOTYPE)) {
            return;
        }
        if (!sym.name.empty() && sym.name[0] != '$') table.add(sym.address, sym.size, sym.name);
    });
    table.finish();
    return table;
}

void add_elf(const InputFile& file, const ObjectImage& image, Annotations& notes) {
    ElfHandle elf = open_elf(file);
    if (!elf) return;
    const bool wide = image.mode64;
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr;
         scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr shdr, target_header, symbols_header;
        if (gelf_getshdr(scn, &shdr) == nullptr ||
            (shdr.sh_type != SHT_REL && shdr.sh_type != SHT_RELA) || shdr.sh_entsize == 0) {
            continue;
        }
        Elf_Scn* target = elf_getscn(elf.get(), shdr.sh_info);
        Elf_Scn* symbols = elf_getscn(elf.get(), shdr.sh_link);
        if (shdr.sh_info == 0 || target == nullptr || symbols == nullptr ||
            gelf_getshdr(target, &target_header) == nullptr ||
            gelf_getshdr(symbols, &symbols_header) == nullptr) {
            continue;
        }
        const CodeSection* code = code_at(image, target_header.sh_offset, target_header.sh_size);
        // The symbols of each section a relocation names, read once per section.
        std::map<size_t, int32_t> tables;
        auto section_table = [&](size_t section) {
            auto [at, added] =
                tables.emplace(section, static_cast<int32_t>(notes.section_symbols.size()));
            if (added) notes.section_symbols.push_back(section_symbols(file, section));
            return at->second;
        };
        Elf_Data* data = elf_getdata(scn, nullptr);
        Elf_Data* symbol_data = elf_getdata(symbols, nullptr);
        if (code == nullptr || data == nullptr || symbol_data == nullptr) continue;
        const bool rela = shdr.sh_type == SHT_RELA;
        const size_t count = data->d_size / shdr.sh_entsize;
        for (size_t i = 0; i < count && i <= INT32_MAX; ++i) {
            GElf_Rela entry{};
            if (rela) {
                if (gelf_getrela(data, static_cast<int>(i), &entry) == nullptr) break;
            } else {
                GElf_Rel rel;
                if (gelf_getrel(data, static_cast<int>(i), &rel) == nullptr) break;
                entry.r_offset = rel.r_offset, entry.r_info = rel.r_info;
            }
            // The field's offset in its section: an offset in a relocatable file, an address
            // in a linked one (kept with --emit-relocs).
            const uint64_t offset =
                image.placed ? entry.r_offset : entry.r_offset - target_header.sh_addr;
            if (offset >= code->size) continue;
            const uint32_t number = static_cast<uint32_t>(GELF_R_TYPE(entry.r_info));
            const TypeInfo info = wide ? type_info(kElf64, number) : type_info(kElf32, number);
            Relocation relocation;
            relocation.address = code->address + offset;
            relocation.size = info.size;
            relocation.type = type_name(info);
            relocation.pc_relative = info.pc_relative;
            relocation.symbol_only = number == (wide ? 26u : 10u);  // GOTPC32, GOTPC
            relocation.explicit_addend = rela;
            relocation.addend = rela ? entry.r_addend
                                     : implicit_addend(file, code->file_offset + offset, info.size);
            GElf_Sym sym;
            const size_t index = GELF_R_SYM(entry.r_info);
            if (index != 0 && index <= INT32_MAX &&
                gelf_getsym(symbol_data, static_cast<int>(index), &sym) != nullptr) {
                if (GELF_ST_TYPE(sym.st_info) == STT_SECTION) {
                    relocation.symbol = elf_section_name(elf.get(), sym.st_shndx);
                    if (image.placed) relocation.section = section_table(sym.st_shndx);
                } else {
                    const char* name = elf_strptr(elf.get(), symbols_header.sh_link, sym.st_name);
                    relocation.symbol = name != nullptr ? name : "";
                }
            }
            notes.relocations.push_back(std::move(relocation));
        }
    }
}

void add_coff(const InputFile& file, const ObjectImage& image, Annotations& notes) {
    std::optional<CoffLayout> layout = read_coff_layout(file);
    if (!layout || layout->image) return;
    for (const FileSection& section : layout->sections) {
        const CodeSection* code = code_at(image, section.file_offset, section.file_size);
        if (code == nullptr || section.relocation_count == 0) continue;
        Region table(file, section.relocations_at, uint64_t{section.relocation_count} * 10);
        for (uint32_t i = 0; i < section.relocation_count && table.ok(); ++i) {
            const size_t at = size_t{i} * 10;
            const uint32_t offset = table.u32(at), index = table.u32(at + 4);
            const uint16_t number = table.u16(at + 8);
            const TypeInfo info =
                layout->mode64 ? type_info(kCoff64, number) : type_info(kCoff32, number);
            if (offset >= code->size) continue;
            Relocation relocation;
            relocation.address = code->address + offset;
            relocation.size = info.size;
            relocation.type = type_name(info);
            relocation.symbol = layout->symbol_name(index);
            relocation.addend = implicit_addend(file, code->file_offset + offset, info.size);
            relocation.pc_relative = info.pc_relative;
            relocation.pc_bias =
                4 + (layout->mode64 && number >= 5 && number <= 9 ? number - 4 : 0);
            notes.relocations.push_back(std::move(relocation));
        }
    }
}

void add_mach_o(const InputFile& file, const ObjectImage& image, Annotations& notes) {
    std::optional<MachOLayout> layout = read_mach_o_layout(file, image.slice_offset.value_or(0));
    if (!layout || !layout->object) return;
    for (const FileSection& section : layout->sections) {
        const CodeSection* code = code_at(image, section.file_offset, section.file_size);
        if (code == nullptr || section.relocation_count == 0) continue;
        Region table(file, section.relocations_at, uint64_t{section.relocation_count} * 8);
        for (uint32_t i = 0; i < section.relocation_count && table.ok(); ++i) {
            const uint32_t offset = table.u32(size_t{i} * 8), info = table.u32(size_t{i} * 8 + 4);
            // Scattered entries (the high bit of the address) name no symbol: left out.
            if ((offset & 0x80000000u) != 0 || offset >= code->size) continue;
            const uint32_t index = info & 0xFFFFFF, type = info >> 28;
            const bool extern_symbol = (info >> 27 & 1) != 0;
            Relocation relocation;
            relocation.address = code->address + offset;
            relocation.size = 1u << (info >> 25 & 3);
            if (layout->wide) {
                relocation.type = type < std::size(kMachO64) ? kMachO64[type] : "type ?";
            } else {
                relocation.type = type < std::size(kMachO32) ? kMachO32[type] : "type ?";
            }
            if (extern_symbol) {
                relocation.symbol = layout->symbol_name(index);
                relocation.addend =
                    implicit_addend(file, code->file_offset + offset, relocation.size);
            } else if (index >= 1 && index <= layout->sections.size()) {
                // A local reference: the field holds an address, not an offset from a symbol.
                relocation.symbol = layout->sections[index - 1].name;
            }
            relocation.pc_relative = (info >> 24 & 1) != 0 && extern_symbol;
            relocation.pc_bias =
                relocation.size +
                (layout->wide && type >= 6 && type <= 8 ? int64_t{1} << (type - 6) : 0);
            notes.relocations.push_back(std::move(relocation));
        }
    }
}

std::string signed_hex(int64_t value) {
    if (value == 0) return "";
    char text[24];
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
    std::snprintf(text, sizeof text, "%c0x%llx", value < 0 ? '-' : '+',
                  static_cast<unsigned long long>(magnitude));
    return text;
}

}  // namespace

bool libelf_may_read(const InputFile& file) {
    // libelf holds a few hundred bytes for each section the header counts, and reads a
    // section's data where the file maps it: the section header table and every section with
    // bytes must lie in the file and be no larger than the bytes it holds in earnest.
    const uint64_t size = file.size().value_or(0), stored = file.stored_size();
    return for_each_elf_section(file, [&](uint64_t count, const ElfSectionHeader& section) {
        if (section.index == 0 && count > stored / 40) return false;
        return section.type == SHT_NOBITS ||
               (section.offset <= size && section.size <= size - section.offset &&
                section.size <= stored);
    });
}

ElfHandle open_elf(const InputFile& file) {
    if (!libelf_may_read(file)) return ElfHandle(nullptr, elf_end);
    elf_version(EV_CURRENT);
    ElfHandle elf(elf_begin(file.descriptor(), ELF_C_READ_MMAP, nullptr), elf_end);
    if (elf && elf_kind(elf.get()) != ELF_K_ELF) elf.reset();
    return elf;
}

std::string elf_section_name(Elf* elf, size_t index) {
    size_t names = 0;
    GElf_Shdr shdr;
    Elf_Scn* scn = elf_getscn(elf, index);
    if (scn == nullptr || elf_getshdrstrndx(elf, &names) != 0 ||
        gelf_getshdr(scn, &shdr) == nullptr)
        return "";
    const char* name = elf_strptr(elf, names, shdr.sh_name);
    return name != nullptr ? name : "";
}

void add_relocations(const InputFile& file, const ObjectImage& image, Annotations& notes) {
    const std::string format = image.format;
    if (format == "ELF") add_elf(file, image, notes);
    if (format == "COFF") add_coff(file, image, notes);
    if (format == "Mach-O") add_mach_o(file, image, notes);
    std::stable_sort(
        notes.relocations.begin(), notes.relocations.end(),
        [](const Relocation& a, const Relocation& b) { return a.address < b.address; });
}

std::string Annotations::target(const Relocation& relocation, uint64_t end) const {
    if (relocation.symbol_only) return relocation.symbol;
    int64_t offset = relocation.addend;
    if (relocation.pc_relative) {
        offset += static_cast<int64_t>(end - relocation.address) - relocation.pc_bias;
    }
    if (relocation.section >= 0 && offset >= 0 &&
        static_cast<size_t>(relocation.section) < section_symbols.size()) {
        std::string name = section_symbols[static_cast<size_t>(relocation.section)].target_name(
            static_cast<uint64_t>(offset));
        if (!name.empty()) return name;
    }
    return relocation.symbol + signed_hex(offset);
}

std::string relocation_text(const Relocation& relocation) {
    std::string text = relocation.type + " " + relocation.symbol;
    if (relocation.explicit_addend) text += signed_hex(relocation.addend);
    return text;
}

std::pair<const Relocation*, const Relocation*> Annotations::in(uint64_t begin,
                                                                uint64_t end) const {
    auto by_address = [](const Relocation& r, uint64_t a) { return r.address < a; };
    const Relocation* first = std::lower_bound(
        relocations.data(), relocations.data() + relocations.size(), begin, by_address);
    const Relocation* last =
        std::lower_bound(first, relocations.data() + relocations.size(), end, by_address);
    return {first, last};
}

void Annotations::transform(uint64_t offset, bool demangle) {
    for (Relocation& relocation : relocations) {
        relocation.address += offset;
        if (demangle) relocation.symbol = demangled(relocation.symbol);
    }
    data = transformed(data, offset, demangle);
    // Offsets in their sections: they do not move.
    for (SymbolTable& table : section_symbols) table = transformed(table, 0, demangle);
    for (SectionRow& row : sections) row.address += offset;
}

}  // namespace vorlane_tool
