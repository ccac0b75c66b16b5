// Object files: the executable sections, the machine's mode and the symbols of an ELF, PE/COFF
// or Mach-O file, through small readers that check every offset and count against the file
// before they use it and read its tables through a window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "input.h"

namespace vorlane_tool {

// The bytes of an object file: an open regular file, or a buffer in memory (as a fuzzer hands
// one over).
class ObjectBytes {
public:
    explicit ObjectBytes(const InputFile& file) : file_(&file), size_(file.size().value_or(0)) {}
    ObjectBytes(std::span<const uint8_t> memory, std::string name)
        : memory_(memory), size_(memory.size()), name_(std::move(name)) {}
    uint64_t size() const { return size_; }
    // The bytes the file holds in earnest: its bytes on disk, or the buffer's size.
    uint64_t stored_size() const { return file_ != nullptr ? file_->stored_size() : size_; }
    // The name for messages: "'path'", or the buffer's name.
    std::string name() const { return file_ != nullptr ? file_->name() : name_; }
    // Reads exactly size bytes at offset; false when the bytes end first.
    bool read(uint64_t offset, uint8_t* data, size_t size) const;
    const InputFile* file() const { return file_; }
    std::span<const uint8_t> memory() const { return memory_; }

private:
    const InputFile* file_ = nullptr;
    std::span<const uint8_t> memory_;
    uint64_t size_;
    std::string name_;
};

struct CodeSection {
    std::string name;
    uint64_t file_offset;
    uint64_t size;
    uint64_t address;
};

struct Symbol {
    uint64_t address;
    uint64_t size;          // 0: unknown
    std::string_view name;  // held by the table
};

// Symbols by address, for labels and for naming branch targets.
class SymbolTable {
public:
    SymbolTable() = default;
    // A copy holds names of its own: the views of the one it copies point into that one.
    SymbolTable(const SymbolTable& other) { *this = other; }
    SymbolTable& operator=(const SymbolTable& other) {
        if (this == &other) return *this;
        symbols_.clear(), names_.clear();
        held_bytes_ = 0, budget_ = UINT64_MAX;
        for (const Symbol& symbol : other.symbols_) add(symbol.address, symbol.size, symbol.name);
        held_bytes_ = other.held_bytes_, budget_ = other.budget_;
        return *this;
    }
    // Moved, the names' nodes stay put, and so do the views into them.
    SymbolTable(SymbolTable&&) noexcept = default;
    SymbolTable& operator=(SymbolTable&&) noexcept = default;
    // Each distinct name is held once, so that symbols that all name the same long string (a
    // crafted string table) cost one copy of it.
    // Once the names held reach `budget` bytes, each further name is cut to 64 bytes: symbols
    // at many places of one long string (distinct names each) cost no more than the file.
    void add(uint64_t address, uint64_t size, std::string_view name) {
        auto held = names_.find(name);
        if (held == names_.end() && held_bytes_ + name.size() > budget_) {
            name = name.substr(0, kCutName);
            held = names_.find(name);
        }
        if (held == names_.end()) {
            held = names_.emplace(name).first;
            held_bytes_ += name.size();
        }
        symbols_.push_back({address, size, *held});
    }
    void limit_names(uint64_t budget) { budget_ = budget; }
    // Sorts by address and keeps one name per address (the first sized one, else the first).
    void finish();
    const std::vector<Symbol>& symbols() const { return symbols_; }
    // "name" for a symbol's address, "name+0x1C" inside a sized symbol; empty otherwise.
    std::string target_name(uint64_t address) const;

private:
    std::vector<Symbol> symbols_;
    // Looked up by view, so that a name already held costs no copy. Its nodes stay put, and so
    // do the views into them.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_set<std::string, NameHash, std::equal_to<>> names_;
    static constexpr size_t kCutName = 64;
    uint64_t held_bytes_ = 0, budget_ = UINT64_MAX;
};

struct ObjectImage {
    const char* format = "";    // "ELF", "PE", "COFF" or "Mach-O"
    std::string arch = "i386";  // or "x86_64"
    bool mode64 = false;
    bool placed = false;  // relocatable: the sections were placed from the base address
    std::vector<CodeSection> sections;  // executable sections with bytes in the file
    SymbolTable symbols;
    // A slice of a universal file: where it lies in the file.
    std::optional<uint64_t> slice_offset;
    uint64_t slice_size = 0;
};

struct ObjectFile {
    std::vector<ObjectImage> images;  // one, or each x86 slice of a universal file
    bool universal = false;
    std::vector<std::string> archs;  // every slice's architecture (x86 or not) in a universal file
};

// One entry of an ELF file's section header table.
struct ElfSectionHeader {
    uint64_t index;
    std::string name;
    uint32_t type;
    uint64_t flags, address, offset, size;
};
// Calls visit(count, header) for each entry of an ELF file's section header table, in order
// (the count is the table's), through the command's own reader. False when the file is not a
// sound ELF file or `visit` returned false.
bool for_each_elf_section(const InputFile& file,
                          const std::function<bool(uint64_t, const ElfSectionHeader&)>& visit);

// One symbol of an ELF symbol table; the name is valid during the call that hands it over.
struct ElfSymbol {
    std::string_view name;
    uint8_t info;
    uint16_t section;
    uint64_t address, size;
};
// Calls visit(symbol) for each entry of the first symbol table of `type` (SHT_SYMTAB or
// SHT_DYNSYM) of an ELF file, through the command's own reader. False when there is none or
// the file is not a sound ELF file.
bool for_each_elf_symbol(const InputFile& file, uint32_t type,
                         const std::function<void(const ElfSymbol&)>& visit);

// Reads the headers and symbols of an object file (of each x86 slice of a universal Mach-O
// file). nullopt: the file is not one (raw code).
// Relocatable files have no addresses: their executable sections are placed one after another
// from `base`. Throws UsageError for a damaged or truncated object file or a foreign machine.
std::optional<ObjectFile> load_object(const ObjectBytes& bytes, uint64_t base32, uint64_t base64);
// The same for a regular file; standard input and other streams are raw code (nullopt).
std::optional<ObjectFile> load_object(const InputFile& file, uint64_t base32, uint64_t base64);

}  // namespace vorlane_tool
