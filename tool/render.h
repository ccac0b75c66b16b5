// The lines of one decode, with what an object file adds to them: its label, the names of
// its branch target and memory operand, its relocations and its source line. Shared by the
// sequential sweep and the parallel one, so that both write the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "annotations.h"
#include "lines.h"
#include "objects.h"
#include "options.h"
#include "sweep.h"

namespace vorlane_tool {

// Where a rendered decode's source line goes, and which line it is (0: none).
struct SourceMark {
    size_t at;  // offset in the output where "file:line" is inserted when the line changes
    uint64_t key;
};

class Renderer {
public:
    // image, notes and lines may be null (raw code).
    Renderer(const Options& options, const ObjectImage* image, const Annotations* notes,
             const LineTable* lines);

    // Appends the lines of one decode: a blank line and the label at a symbol (no blank line
    // after a section header), the instruction, its relocation lines with -r.
    SourceMark render(std::string& out, const Step& step, bool after_header) const;
    // "file:line\n" for a source line key.
    std::string source_line(uint64_t key) const;

private:
    const Options& options_;
    const ObjectImage* image_;
    const Annotations* notes_;
    const LineTable* lines_;
};

// Inserts the source line of a rendered decode when it differs from the last one shown, and
// keeps the last one.
inline void place_source_line(std::string& out, const Renderer& renderer, SourceMark mark,
                              uint64_t& last) {
    if (mark.key == 0 || mark.key == last) return;
    out.insert(mark.at, renderer.source_line(mark.key));
    last = mark.key;
}

}  // namespace vorlane_tool
