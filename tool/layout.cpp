#include "layout.h"

#include <algorithm>
#include <cstring>

namespace vorlane_tool {

namespace {

// Tables larger than this are damaged: no reader of ours needs more.
constexpr uint64_t kLargestTable = uint64_t{1} << 28;

}  // namespace

// The longest string a region gives.
constexpr size_t kLongestString = 4096;

Region::Region(const InputFile& file, uint64_t offset, uint64_t size)
    : file_(&file), offset_(offset), size_(size) {
    const uint64_t file_size = file.size().value_or(0);
    if (offset > file_size || size > file_size - offset || size > kLargestTable) {
        file_ = nullptr;
        size_ = 0;
        ok_ = false;
    }
}

const uint8_t* Region::fetch(uint64_t offset, size_t count) const {
    if (file_ == nullptr || offset > size_ || count > size_ - offset) return nullptr;
    return block_.fetch(offset, count, size_, [this](uint64_t at, uint8_t* data, size_t size) {
        return file_->read_exact(offset_ + at, data, size);
    });
}

uint64_t Region::get(uint64_t offset, size_t bytes) const {
    const uint8_t* data = fetch(offset, bytes);
    if (data == nullptr) {
        ok_ = false;
        return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= uint64_t{data[i]} << (8 * i);
    return value;
}

std::string Region::string_at(uint64_t offset, size_t limit) const {
    std::string text;
    if (offset >= size_) return text;
    const uint64_t end = offset + std::min<uint64_t>({limit, kLongestString, size_ - offset});
    append_string(text, offset, end,
                  [this](uint64_t at, size_t count) { return fetch(at, count); });
    return text;
}

std::string CoffLayout::symbol_name(uint32_t index) const {
    const size_t at = size_t{index} * 18;
    if (symbols.u32(at) == 0) return strings.string_at(symbols.u32(at + 4));
    std::string name;
    for (size_t i = 0; i < 8 && symbols.u8(at + i) != 0; ++i) {
        name += static_cast<char>(symbols.u8(at + i));
    }
    return name;
}

std::optional<uint64_t> CoffLayout::file_offset(uint64_t rva) const {
    for (const FileSection& section : sections) {
        const uint64_t start = section.address - image_base;
        if (rva >= start && rva - start < section.file_size)
            return section.file_offset + rva - start;
    }
    return std::nullopt;
}

std::optional<CoffLayout> read_coff_layout(const InputFile& file) {
    if (!file.seekable()) return std::nullopt;
    Region start(file, 0, std::min<uint64_t>(file.size().value_or(0), 64));
    CoffLayout layout;
    uint64_t header = 0;
    if (start.u16(0) == 0x5A4D) {
        header = start.u32(0x3C);
        if (Region(file, header, 4).u32(0) != 0x00004550) return std::nullopt;
        header += 4;
        layout.image = true;
    }
    Region coff(file, header, 20);
    const uint16_t machine = coff.u16(0);
    if (!coff.ok() || (machine != 0x14C && machine != 0x8664)) return std::nullopt;
    layout.mode64 = machine == 0x8664;
    const uint16_t section_count = coff.u16(2);
    const uint32_t symbol_offset = coff.u32(8), symbol_count = coff.u32(12);
    const uint16_t optional_size = coff.u16(16);
    if (layout.image) {
        Region optional(file, header + 20, optional_size);
        const bool plus = optional.u16(0) == 0x20B;
        layout.image_base = plus ? optional.u64(24) : optional.u32(28);
        const size_t directories = plus ? 112 : 96;
        layout.export_rva = optional.u32(directories);
        layout.export_size = optional.u32(directories + 4);
        layout.import_rva = optional.u32(directories + 8);
        layout.import_size = optional.u32(directories + 12);
        if (!optional.ok()) layout.export_rva = layout.import_rva = 0;
    }
    if (symbol_offset != 0 && symbol_count != 0) {
        layout.symbols = Region(file, symbol_offset, uint64_t{symbol_count} * 18);
        const uint64_t strings_at = symbol_offset + uint64_t{symbol_count} * 18;
        layout.strings = Region(file, strings_at, Region(file, strings_at, 4).u32(0));
    }
    Region table(file, header + 20 + optional_size, uint64_t{section_count} * 40);
    for (uint16_t i = 0; i < section_count && table.ok(); ++i) {
        const size_t at = size_t{i} * 40;
        FileSection section;
        section.name = table.string_at(at, 8);
        if (section.name.size() > 1 && section.name[0] == '/') {
            section.name =
                layout.strings.string_at(std::strtoul(section.name.c_str() + 1, nullptr, 10));
        }
        section.number = i + 1u;
        section.size = table.u32(at + 8);
        section.address = layout.image ? layout.image_base + table.u32(at + 12) : 0;
        section.file_size = table.u32(at + 16);
        section.file_offset = table.u32(at + 20);
        section.relocations_at = table.u32(at + 24);
        section.relocation_count = table.u16(at + 32);
        section.flags = table.u32(at + 36);
        if (!layout.image || section.size == 0) section.size = section.file_size;
        layout.sections.push_back(section);
    }
    return layout;
}

std::string MachOLayout::symbol_name(uint32_t index) const {
    return strings.string_at(symbols.u32(size_t{index} * (wide ? 16 : 12)));
}

std::optional<MachOLayout> read_mach_o_layout(const InputFile& file, uint64_t slice) {
    if (!file.seekable()) return std::nullopt;
    Region header(file, slice, 32);
    const uint32_t magic = header.u32(0);
    if (magic != 0xFEEDFACE && magic != 0xFEEDFACF) return std::nullopt;
    MachOLayout layout;
    layout.wide = magic == 0xFEEDFACF;
    layout.object = header.u32(12) == 1;
    const uint32_t command_count = header.u32(16);
    Region commands(file, slice + (layout.wide ? 32 : 28), header.u32(20));
    size_t at = 0;
    for (uint32_t c = 0; c < command_count && commands.ok(); ++c) {
        const uint32_t cmd = commands.u32(at), size = commands.u32(at + 4);
        if (size < 8 || size > commands.size() - at) break;
        if (cmd == 0x1 || cmd == 0x19) {
            const bool wide = cmd == 0x19;
            const size_t first = at + (wide ? 72 : 56), entry = wide ? 80 : 68;
            const uint32_t count = commands.u32(at + (wide ? 64 : 48));
            for (uint32_t s = 0; s < count && first + (s + 1) * entry <= at + size; ++s) {
                const size_t sec = first + s * entry;
                FileSection section;
                section.name = commands.string_at(sec + 16, 16) + "," + commands.string_at(sec, 16);
                section.number = static_cast<uint32_t>(layout.sections.size() + 1);
                section.address = wide ? commands.u64(sec + 32) : commands.u32(sec + 32);
                section.size = wide ? commands.u64(sec + 40) : commands.u32(sec + 36);
                const size_t tail = sec + (wide ? 48 : 40);
                section.file_offset = slice + commands.u32(tail);
                section.relocations_at = slice + commands.u32(tail + 8);
                section.relocation_count = commands.u32(tail + 12);
                section.flags = commands.u32(tail + 16);
                // Zero-fill sections have no bytes in the file.
                const uint8_t type = section.flags & 0xFF;
                section.file_size = type == 1 || type == 12 ? 0 : section.size;
                layout.sections.push_back(section);
            }
        } else if (cmd == 0x2) {
            layout.symbols = Region(file, slice + commands.u32(at + 8),
                                    uint64_t{commands.u32(at + 12)} * (layout.wide ? 16 : 12));
            layout.strings = Region(file, slice + commands.u32(at + 16), commands.u32(at + 20));
        }
        at += size;
    }
    return layout;
}

}  // namespace vorlane_tool
