#include "lines.h"

#include <elfutils/libdw.h>

#include <algorithm>
#include <map>

#include "annotations.h"

namespace vorlane_tool {

void LineTable::load(const InputFile& file, const ObjectImage& image) {
    if (std::string(image.format) != "ELF" || (image.placed && image.sections.size() != 1)) return;
    const uint64_t base = image.placed ? image.sections[0].address : 0;
    if (!libelf_may_read(file)) return;
    Dwarf* dwarf = dwarf_begin(file.descriptor(), DWARF_C_READ);
    if (dwarf == nullptr) return;
    std::map<std::string, uint32_t> numbers;
    Dwarf_Off offset = 0, next = 0;
    size_t header_size = 0;
    while (dwarf_nextcu(dwarf, offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die unit;
        Dwarf_Lines* lines = nullptr;
        size_t count = 0;
        if (dwarf_offdie(dwarf, offset + header_size, &unit) != nullptr &&
            dwarf_getsrclines(&unit, &lines, &count) == 0) {
            for (size_t i = 0; i < count; ++i) {
                Dwarf_Line* line = dwarf_onesrcline(lines, i);
                Dwarf_Addr address = 0;
                int number = 0;
                bool end = false;
                if (line == nullptr || dwarf_lineaddr(line, &address) != 0 ||
                    dwarf_lineno(line, &number) != 0 || dwarf_lineendsequence(line, &end) != 0) {
                    continue;
                }
                const char* name = dwarf_linesrc(line, nullptr, nullptr);
                uint64_t key = 0;
                if (!end && name != nullptr) {
                    auto [at, added] = numbers.emplace(name, static_cast<uint32_t>(files_.size()));
                    if (added) files_.push_back(name);
                    key = uint64_t{at->second} << 32 | static_cast<uint32_t>(number);
                }
                rows_.push_back({base + address, key});
            }
        }
        offset = next;
    }
    dwarf_end(dwarf);
    // In address order; at one address the end of a sequence comes before the rows of the next
    // one, and rows of one sequence keep their order: the last one wins.
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
        return a.address < b.address || (a.address == b.address && a.key == 0 && b.key != 0);
    });
}

uint64_t LineTable::key_at(uint64_t address) const {
    auto after = std::upper_bound(rows_.begin(), rows_.end(), address,
                                  [](uint64_t a, const Row& row) { return a < row.address; });
    if (after == rows_.begin()) return 0;
    return (after - 1)->key;
}

std::string LineTable::text(uint64_t key) const {
    const size_t file = static_cast<size_t>(key >> 32);
    return (file < files_.size() ? files_[file] : "?") + ":" +
           std::to_string(static_cast<uint32_t>(key));
}

void LineTable::shift(uint64_t offset) {
    for (Row& row : rows_) row.address += offset;
}

}  // namespace vorlane_tool
