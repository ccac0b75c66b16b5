// Names for the addresses that operands reach: data symbols, the GOT slots of an ELF file's
// imported symbols, the import address table of a PE image ("__imp_GetStdHandle"), export
// labels of a PE image; and the list of every section of the file.
#include <algorithm>

#include "annotations.h"
#include "layout.h"

namespace vorlane_tool {

namespace {

// Import and export tables longer than this are damaged.
constexpr uint32_t kLargestNameTable = 1u << 16;

bool in_code(const ObjectImage& image, uint64_t address) {
    return std::any_of(image.sections.begin(), image.sections.end(), [&](const CodeSection& s) {
        return address >= s.address && address - s.address < s.size;
    });
}

// The address of a code section read from these file bytes, or `fallback`.
uint64_t placed_address(const ObjectImage& image, uint64_t file_offset, uint64_t size,
                        uint64_t fallback) {
    for (const CodeSection& section : image.sections) {
        if (section.file_offset == file_offset && section.size == size) return section.address;
    }
    return fallback;
}

std::string joined(std::initializer_list<std::pair<bool, const char*>> words) {
    std::string text;
    for (const auto& [present, word] : words) {
        if (!present) continue;
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// ---- ELF ----------------------------------------------------------------------------------

void add_elf(const InputFile& file, ObjectImage& image, Annotations& notes) {
    ElfHandle elf = open_elf(file);
    if (!elf) return;
    GElf_Ehdr header;
    if (gelf_getehdr(elf.get(), &header) == nullptr) return;
    Elf_Scn* symbols = nullptr;
    Elf_Scn* dynamic_symbols = nullptr;
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr;
         scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) == nullptr) continue;
        if (shdr.sh_type == SHT_SYMTAB) symbols = scn;
        if (shdr.sh_type == SHT_DYNSYM) dynamic_symbols = scn;
    }
    // The section list, from the command's own reader.
    for_each_elf_section(file, [&](uint64_t, const ElfSectionHeader& section) {
        if (section.index == 0) return true;
        const bool code = (section.flags & SHF_EXECINSTR) != 0;
        const bool bytes = section.type != SHT_NOBITS;
        const bool alloc = (section.flags & SHF_ALLOC) != 0;
        notes.sections.push_back(
            {section.name, placed_address(image, section.offset, section.size, section.address),
             section.size,
             joined({{bytes, "CONTENTS"},
                     {alloc, "ALLOC"},
                     {(section.flags & SHF_WRITE) == 0, "READONLY"},
                     {code, "CODE"},
                     {alloc && !code, "DATA"},
                     {(section.flags & SHF_TLS) != 0, "THREAD_LOCAL"}})});
        return true;
    });
    // A relocatable file's data sections have no addresses: its operands are named by their
    // relocations instead.
    if (image.placed) return;
    // The symbol table, else the dynamic symbols, from the command's own reader.
    auto add_data = [&](const ElfSymbol& sym) {
        const int type = GELF_ST_TYPE(sym.info);
        if ((type != STT_OBJECT && type != STT_NOTYPE && type != STT_FUNC) ||
            sym.section == SHN_UNDEF || sym.section >= SHN_LORESERVE ||
            in_code(image, sym.address) || sym.name.empty() || sym.name[0] == '$') {
            return;
        }
        notes.data.add(sym.address, sym.size, sym.name);
    };
    if (symbols != nullptr) {
        for_each_elf_symbol(file, SHT_SYMTAB, add_data);
    } else if (dynamic_symbols != nullptr) {
        for_each_elf_symbol(file, SHT_DYNSYM, add_data);
    }
    // The GOT slots that the dynamic linker fills with an imported symbol's address.
    constexpr uint32_t kGlobalData = 6, kJumpSlot = 7;  // the same numbers for i386 and x86-64
    const uint64_t slot_size = image.mode64 ? 8 : 4;
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr && dynamic_symbols;
         scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr rel_header, symbol_header;
        if (gelf_getshdr(scn, &rel_header) == nullptr ||
            (rel_header.sh_type != SHT_REL && rel_header.sh_type != SHT_RELA) ||
            rel_header.sh_entsize == 0 ||
            elf_getscn(elf.get(), rel_header.sh_link) != dynamic_symbols ||
            gelf_getshdr(dynamic_symbols, &symbol_header) == nullptr) {
            continue;
        }
        Elf_Data* entries = elf_getdata(scn, nullptr);
        Elf_Data* names = elf_getdata(dynamic_symbols, nullptr);
        if (entries == nullptr || names == nullptr) continue;
        for (size_t i = 0; i < entries->d_size / rel_header.sh_entsize && i <= INT32_MAX; ++i) {
            GElf_Rela rela{};
            GElf_Rel rel;
            if (rel_header.sh_type == SHT_RELA) {
                if (gelf_getrela(entries, static_cast<int>(i), &rela) == nullptr) break;
            } else {
                if (gelf_getrel(entries, static_cast<int>(i), &rel) == nullptr) break;
                rela.r_offset = rel.r_offset, rela.r_info = rel.r_info;
            }
            const uint32_t type = static_cast<uint32_t>(GELF_R_TYPE(rela.r_info));
            const size_t index = GELF_R_SYM(rela.r_info);
            GElf_Sym sym;
            if ((type != kGlobalData && type != kJumpSlot) || index == 0 || index > INT32_MAX ||
                gelf_getsym(names, static_cast<int>(index), &sym) == nullptr) {
                continue;
            }
            const char* name = elf_strptr(elf.get(), symbol_header.sh_link, sym.st_name);
            if (name != nullptr && *name != '\0') {
                notes.data.add(rela.r_offset, slot_size, std::string(name) + "@got");
            }
        }
    }
}

// ---- PE and COFF --------------------------------------------------------------------------

std::string coff_flags(uint32_t flags) {
    return joined({{(flags & 0x80) == 0, "CONTENTS"},
                   {(flags & 0x02000000) == 0, "ALLOC"},
                   {(flags & 0x80000000u) == 0, "READONLY"},
                   {(flags & 0x20000020) != 0, "CODE"},
                   {(flags & 0xC0) != 0, "DATA"},
                   {(flags & 0x02000000) != 0, "DISCARDABLE"}});
}

std::string string_at(const InputFile& file, std::optional<uint64_t> offset) {
    if (!offset) return "";
    return Region(file, *offset,
                  std::min<uint64_t>(
                      256, file.size().value_or(0) - std::min(*offset, file.size().value_or(0))))
        .string_at(0);
}

// Adds a name where the file's own symbols have none.
void add_unless_named(SymbolTable& table, const std::vector<uint64_t>& named, uint64_t address,
                      uint64_t size, std::string_view name) {
    if (!std::binary_search(named.begin(), named.end(), address)) table.add(address, size, name);
}

void add_imports(const InputFile& file, const CoffLayout& layout, Annotations& notes,
                 const std::vector<uint64_t>& named) {
    const uint32_t width = layout.mode64 ? 8 : 4;
    for (uint32_t d = 0; layout.import_rva != 0 && d < kLargestNameTable; ++d) {
        std::optional<uint64_t> at = layout.file_offset(layout.import_rva + uint64_t{d} * 20);
        if (!at) break;
        Region descriptor(file, *at, 20);
        const uint32_t lookup = descriptor.u32(0), dll = descriptor.u32(12),
                       slots = descriptor.u32(16);
        if (!descriptor.ok() || (lookup == 0 && slots == 0)) break;
        const std::string library = string_at(file, layout.file_offset(dll));
        for (uint32_t i = 0; i < kLargestNameTable; ++i) {
            std::optional<uint64_t> entry_at =
                layout.file_offset((lookup != 0 ? lookup : slots) + uint64_t{i} * width);
            if (!entry_at) break;
            const uint64_t entry = Region(file, *entry_at, width).get(0, width);
            if (entry == 0) break;
            std::string name;
            if ((entry >> (8 * width - 1)) != 0) {
                // By ordinal: the library names it.
                name = library + "#" + std::to_string(entry & 0xFFFF);
            } else {
                std::optional<uint64_t> hint = layout.file_offset(entry & 0x7FFFFFFF);
                name = string_at(file, hint ? std::optional<uint64_t>(*hint + 2) : std::nullopt);
            }
            if (name.empty()) continue;
            add_unless_named(notes.data, named, layout.image_base + slots + uint64_t{i} * width,
                             width, "__imp_" + name);
        }
    }
}

void add_exports(const InputFile& file, const CoffLayout& layout, ObjectImage& image,
                 Annotations& notes, const std::vector<uint64_t>& named) {
    std::optional<uint64_t> at = layout.file_offset(layout.export_rva);
    if (layout.export_rva == 0 || !at) return;
    Region directory(file, *at, 40);
    const uint32_t function_count = directory.u32(20), name_count = directory.u32(24);
    const uint32_t functions = directory.u32(28), names = directory.u32(32),
                   ordinals = directory.u32(36);
    for (uint32_t i = 0; directory.ok() && i < std::min(name_count, kLargestNameTable); ++i) {
        std::optional<uint64_t> name_at = layout.file_offset(names + uint64_t{i} * 4);
        std::optional<uint64_t> ordinal_at = layout.file_offset(ordinals + uint64_t{i} * 2);
        if (!name_at || !ordinal_at) break;
        const uint16_t ordinal = Region(file, *ordinal_at, 2).u16(0);
        std::optional<uint64_t> function_at = layout.file_offset(functions + uint64_t{ordinal} * 4);
        if (ordinal >= function_count || !function_at) continue;
        const uint32_t rva = Region(file, *function_at, 4).u32(0);
        // An address inside the export directory forwards to another library.
        if (rva == 0 || (rva >= layout.export_rva && rva - layout.export_rva < layout.export_size))
            continue;
        const std::string name =
            string_at(file, layout.file_offset(Region(file, *name_at, 4).u32(0)));
        if (name.empty()) continue;
        const uint64_t address = layout.image_base + rva;
        add_unless_named(in_code(image, address) ? image.symbols : notes.data, named, address, 0,
                         name);
    }
}

void add_coff(const InputFile& file, ObjectImage& image, Annotations& notes) {
    std::optional<CoffLayout> layout = read_coff_layout(file);
    if (!layout) return;
    for (const FileSection& section : layout->sections) {
        notes.sections.push_back(
            {section.name,
             placed_address(image, section.file_offset, section.file_size, section.address),
             section.size, coff_flags(section.flags)});
    }
    if (!layout->image) return;
    // Data symbols of the image's own symbol table, then what its tables name.
    std::vector<uint64_t> named;
    for (const Symbol& symbol : image.symbols.symbols()) named.push_back(symbol.address);
    const uint32_t count = static_cast<uint32_t>(layout->symbols.size() / 18);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = size_t{i} * 18;
        const int16_t number = static_cast<int16_t>(layout->symbols.u16(at + 12));
        const uint8_t storage = layout->symbols.u8(at + 16);
        const uint8_t aux = layout->symbols.u8(at + 17);
        if (number > 0 && static_cast<size_t>(number) <= layout->sections.size() &&
            (storage == 2 || storage == 3)) {
            const FileSection& section = layout->sections[static_cast<size_t>(number - 1)];
            const uint64_t address = section.address + layout->symbols.u32(at + 8);
            const std::string name = layout->symbol_name(i);
            if (!in_code(image, address) && !name.empty() && name[0] != '.') {
                notes.data.add(address, 0, name);
                named.push_back(address);
            }
        }
        i += aux;
    }
    std::sort(named.begin(), named.end());
    add_imports(file, *layout, notes, named);
    add_exports(file, *layout, image, notes, named);
    image.symbols.finish();
}

// ---- Mach-O -------------------------------------------------------------------------------

void add_mach_o(const InputFile& file, ObjectImage& image, Annotations& notes) {
    std::optional<MachOLayout> layout = read_mach_o_layout(file, image.slice_offset.value_or(0));
    if (!layout) return;
    // An object file's sections were moved to where its code is placed.
    uint64_t base = 0;
    for (const FileSection& section : layout->sections) {
        if (layout->object && !image.sections.empty() &&
            section.file_offset == image.sections[0].file_offset) {
            base = image.sections[0].address - section.address;
        }
    }
    for (const FileSection& section : layout->sections) {
        const bool code = (section.flags & 0x80000400u) != 0;
        notes.sections.push_back({section.name, section.address + base, section.size,
                                  joined({{section.file_size != 0, "CONTENTS"},
                                          {true, "ALLOC"},
                                          {section.name.rfind("__TEXT,", 0) == 0, "READONLY"},
                                          {code, "CODE"},
                                          {!code, "DATA"}})});
    }
    const size_t entry = layout->wide ? 16 : 12;
    for (size_t i = 0; i < layout->symbols.size() / entry; ++i) {
        const size_t at = i * entry;
        const uint8_t type = layout->symbols.u8(at + 4), number = layout->symbols.u8(at + 5);
        if ((type & 0xE0) != 0 || (type & 0x0E) != 0x0E || number == 0) continue;
        const uint64_t address =
            (layout->wide ? layout->symbols.u64(at + 8) : layout->symbols.u32(at + 8)) + base;
        const std::string name = layout->symbol_name(static_cast<uint32_t>(i));
        if (!name.empty() && !in_code(image, address)) notes.data.add(address, 0, name);
    }
}

}  // namespace

void add_address_names(const InputFile& file, ObjectImage& image, Annotations& notes) {
    const std::string format = image.format;
    if (format == "ELF") add_elf(file, image, notes);
    if (format == "PE" || format == "COFF") add_coff(file, image, notes);
    if (format == "Mach-O") add_mach_o(file, image, notes);
    notes.data.finish();
}

}  // namespace vorlane_tool
