// The lines of one decode, with what an object file adds to them: its label, the names of
// its branch target and memory operand, its relocations. Shared by the
// sequential sweep and the parallel one, so that both write the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "annotations.h"
#include "objects.h"
#include "options.h"
#include "sweep.h"

namespace vorlane_tool {

class Renderer {
public:
    // image and notes may be null (raw code).
    Renderer(const Options& options, const ObjectImage* image, const Annotations* notes);

    // Appends the lines of one decode: a blank line and the label at a symbol (no blank line
    // after a section header), the instruction, its relocation lines with -r.
    void render(std::string& out, const Step& step, bool after_header) const;

private:
    const Options& options_;
    const ObjectImage* image_;
    const Annotations* notes_;
};

}  // namespace vorlane_tool
