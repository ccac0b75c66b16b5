// Source lines of the code, from the DWARF line tables of an ELF file (elfutils' libdw), for
// --line-numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input.h"
#include "objects.h"

namespace vorlane_tool {

class LineTable {
public:
    // Reads the line tables of `file`. A file without them gives an empty table. A
    // relocatable file's tables hold section offsets: they are read when the file has one code
    // section, at that section's placed address.
    void load(const InputFile& file, const ObjectImage& image);
    bool empty() const { return rows_.empty(); }
    // The source line of the instruction at `address` (0: none), and its "file:line" text.
    uint64_t key_at(uint64_t address) const;
    std::string text(uint64_t key) const;
    void shift(uint64_t offset);

private:
    struct Row {
        uint64_t address;
        uint64_t key;  // file number << 32 | line, 0 at the end of a sequence
    };
    std::vector<Row> rows_;
    std::vector<std::string> files_;
};

}  // namespace vorlane_tool
