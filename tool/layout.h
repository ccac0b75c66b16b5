// The section and symbol tables of a PE/COFF or Mach-O file, read again for what the
// disassembly adds to the code: relocations, import and export names, the list of sections.
// Everything is checked against the file; what does not fit is left out, since the headers
// that the disassembly itself needs were checked when the file was opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "block.h"
#include "input.h"

namespace vorlane_tool {

// Little-endian fields of a file region that read as 0 past its end (ok() then turns false).
// The region is read through one cached block of at most 64 KiB as its fields are used, so
// that a table the header declares larger than the bytes the file holds (a sparse file) costs
// no more memory than the block.
class Region {
public:
    Region() = default;
    Region(const InputFile& file, uint64_t offset, uint64_t size);
    uint64_t size() const { return size_; }
    bool ok() const { return ok_; }
    uint64_t get(uint64_t offset, size_t bytes) const;
    uint8_t u8(uint64_t offset) const { return static_cast<uint8_t>(get(offset, 1)); }
    uint16_t u16(uint64_t offset) const { return static_cast<uint16_t>(get(offset, 2)); }
    uint32_t u32(uint64_t offset) const { return static_cast<uint32_t>(get(offset, 4)); }
    uint64_t u64(uint64_t offset) const { return get(offset, 8); }
    // A zero-terminated string at offset (at most `limit` bytes, and at most 4096), empty past
    // the end.
    std::string string_at(uint64_t offset, size_t limit = SIZE_MAX) const;

private:
    // The `count` bytes at `offset` (count at most a few hundred), or null when they cannot
    // be read; valid until the next read.
    const uint8_t* fetch(uint64_t offset, size_t count) const;

    const InputFile* file_ = nullptr;
    uint64_t offset_ = 0, size_ = 0;
    BlockCache block_;
    mutable bool ok_ = true;
};

// One section of the file, whether it holds code or not.
struct FileSection {
    std::string name;
    uint32_t number = 0;   // 1-based, as symbols and relocations refer to it
    uint64_t address = 0;  // linked address (image base + RVA in a PE image), 0 in a COFF object
    uint64_t size = 0;     // in memory
    uint64_t file_offset = 0;
    uint64_t file_size = 0;
    uint32_t flags = 0;  // the file's own section flags
    uint64_t relocations_at = 0;
    uint32_t relocation_count = 0;
};

struct CoffLayout {
    bool image = false;  // a PE image, not an object file
    bool mode64 = false;
    uint64_t image_base = 0;
    std::vector<FileSection> sections;
    Region symbols;  // 18-byte entries
    Region strings;  // the string table behind them
    // Export and import directories of an image (RVA, size).
    uint32_t export_rva = 0, export_size = 0, import_rva = 0, import_size = 0;
    // The name of symbol `index`: its short name or its string-table name.
    std::string symbol_name(uint32_t index) const;
    // The file offset of an RVA of an image, when a section holds it in the file.
    std::optional<uint64_t> file_offset(uint64_t rva) const;
};

struct MachOLayout {
    bool wide = false;
    bool object = false;
    std::vector<FileSection> sections;  // "__TEXT,__text"
    Region symbols;                     // nlist entries: 12 or 16 bytes
    Region strings;
    std::string symbol_name(uint32_t index) const;
};

// nullopt: not a file of that format. A Mach-O file may be the slice of a universal file at
// offset `slice`; the offsets the layout gives are the file's.
std::optional<CoffLayout> read_coff_layout(const InputFile& file);
std::optional<MachOLayout> read_mach_o_layout(const InputFile& file, uint64_t slice = 0);

}  // namespace vorlane_tool
