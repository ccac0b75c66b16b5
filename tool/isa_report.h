// The --isa report: which ISA extensions the code uses, how often and where first, and the
// lowest x86-64 micro-architecture level (psABI x86-64-v1 to v4) that the decoded code needs,
// with the instructions that raise it there. Bytes the engine cannot decode are counted, those
// that begin a VEX or EVEX encoding apart, so that code the engine cannot read yet is not
// judged by the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects.h"
#include "options.h"
#include "sweep.h"

namespace vorlane_tool {

class IsaReport {
public:
    // `symbols` (or null) names the addresses the report shows.
    explicit IsaReport(const SymbolTable* symbols);

    // A section begins (an object file's).
    void section() { ++sections_; }
    // One step of the sweep, in the mode of `options`.
    void add(const Step& step, const Options& options);
    // The report as text, or as one JSON object and a newline.
    void write(std::string& out, bool json) const;

    // Instructions of each extension above the baseline that the report shows.
    static constexpr size_t kShown = 3;

private:
    // An instruction or undecodable bytes: where, the symbol it lies in, and its text (the
    // instruction's, or the bytes in hex).
    struct Place {
        uint64_t address = 0;
        std::string symbol;
        std::string text;
    };
    struct Extension {
        std::string name;
        int level = 0;  // 1-4 for x86-64-v1 to v4, 0 outside the levels
        uint64_t count = 0;
        std::vector<Place> first;  // the first kShown, in address order
        // Of `count`, the instructions that processors without the extension run as older ones
        // (tzcnt as bsf, endbr64 as a hint nop), which raise no level; and the first kShown of
        // the others.
        uint64_t runs_without = 0;
        std::vector<Place> raising;
    };
    // The extensions found, the baseline first, then by level, those outside the levels last.
    std::vector<const Extension*> found() const;
    // The highest level of the extensions found (1 when only the baseline's, 0 for no code),
    // counting the instructions that need their extension.
    int decoded_level() const;
    std::string address_text(uint64_t address) const;
    std::string place_text(const Place& place) const;
    void write_text(std::string& out) const;
    void write_json(std::string& out) const;

    // By ISA extension id; the last one stands for lahf and sahf in 64-bit mode, which the
    // engine gives the 8086's extension.
    std::vector<Extension> extensions_;
    const SymbolTable* symbols_;
    int mode_ = 0;  // 16, 32 or 64; 0 before the first step
    uint64_t sections_ = 0;
    uint64_t instructions_ = 0;
    uint64_t bytes_ = 0;
    uint64_t undecodable_bytes_ = 0;
    uint64_t undecodable_places_ = 0;
    uint64_t vex_ = 0, evex_ = 0;  // undecodable places that begin a VEX or EVEX encoding
    Place first_undecodable_;
};

}  // namespace vorlane_tool
