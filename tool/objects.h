// Object files: the executable sections, the machine's mode and the symbols of an ELF, PE/COFF
// or Mach-O file. ELF goes through libelf; PE/COFF and Mach-O through small readers that check
// every offset and count against the file before they use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"

namespace vorlane_tool {

struct CodeSection {
    std::string name;
    uint64_t file_offset;
    uint64_t size;
    uint64_t address;
};

struct Symbol {
    uint64_t address;
    uint64_t size;  // 0: unknown
    std::string name;
};

// Symbols by address, for labels and for naming branch targets.
class SymbolTable {
public:
    void add(Symbol symbol) { symbols_.push_back(std::move(symbol)); }
    // Sorts by address and keeps one name per address (the first sized one, else the first).
    void finish();
    const std::vector<Symbol>& symbols() const { return symbols_; }
    // "name" for a symbol's address, "name+0x1C" inside a sized symbol; empty otherwise.
    std::string target_name(uint64_t address) const;

private:
    std::vector<Symbol> symbols_;
};

struct ObjectImage {
    const char* format = "";  // "ELF", "PE", "COFF" or "Mach-O"
    bool mode64 = false;
    bool placed = false;  // relocatable: the sections were placed from the base address
    std::vector<CodeSection> sections;  // executable sections with bytes in the file
    SymbolTable symbols;
};

// Reads the headers and symbols of an object file. nullopt: the file is not one (raw code).
// Relocatable files have no addresses: their executable sections are placed one after another
// from `base`. Throws UsageError for a damaged or truncated object file or a foreign machine.
std::optional<ObjectImage> load_object(const InputFile& file, uint64_t base32, uint64_t base64);

}  // namespace vorlane_tool
