#include "names.h"

#include <iterator>

namespace vorlane_tool {

namespace {

// One table row. T matches the signedness of the field looked up, since find_name deduces it from
// both the table and the value.
template <typename T>
struct Named {
    T value;
    const char* name;
};

// Compared with the upper 16 bits of a category; the text comes first in the combined name.
constexpr Named<uint32_t> kSets[] = {
    {SET_GENERAL, "general"}, {SET_FPU, "FPU"},      {SET_MMX, "MMX"},
    {SET_SSE, "SSE"},         {SET_SSE2, "SSE2"},    {SET_SSE3, "SSE3"},
    {SET_SSSE3, "SSSE3"},     {SET_SSE41, "SSE4.1"}, {SET_SSE42, "SSE4.2"},
    {SET_SYSTEM, "system"},   {SET_VM, "VMX/SVM"},   {SET_UNDOCUMENTED, "undocumented"},
    {SET_AMD, "AMD"},
};

// Compared with the lower 16 bits of a category. Some texts, such as "control" or "integer", only
// make full sense after the set's name.
constexpr Named<uint32_t> kKinds[] = {
    {KIND_DATA_TRANSFER, "data transfer"},
    {KIND_ARITHMETIC, "arithmetic"},
    {KIND_LOGICAL, "logical"},
    {KIND_SHIFT_ROTATE, "shift and rotate"},
    {KIND_BIT_BYTE, "bit and byte"},
    {KIND_CONTROL_TRANSFER, "control transfer"},
    {KIND_STRING, "string"},
    {KIND_IO, "input/output"},
    {KIND_FLAG_CONTROL, "flag control"},
    {KIND_SEGMENT_REGISTER, "segment register"},
    {KIND_MISC, "miscellaneous"},
    {KIND_COMPARISON, "comparison"},
    {KIND_FPU_LOGARITHMIC, "logarithmic"},
    {KIND_FPU_TRIGONOMETRIC, "trigonometric"},
    {KIND_FPU_LEGACY, "legacy"},
    {KIND_FPU_LOAD_CONSTANT, "load constant"},
    {KIND_FPU_CONTROL, "control"},
    {KIND_STATE_MANAGEMENT, "state management"},
    {KIND_CONVERSION, "conversion"},
    {KIND_SHUFFLE_UNPACK, "shuffle and unpack"},
    {KIND_SIMD128_INTEGER, "128-bit integer"},
    {KIND_SIMD_INTEGER, "integer"},
    {KIND_CACHEABILITY, "cacheability control"},
    {KIND_SPECIAL_LOAD, "special load"},
    {KIND_PACKED_ADDSUB, "packed add/subtract"},
    {KIND_HORIZONTAL_ADDSUB, "horizontal add/subtract"},
    {KIND_SYNCHRONIZATION, "synchronization"},
    {KIND_PACKED_SIGN, "packed sign"},
    {KIND_BLEND, "blend"},
    {KIND_PACKED_TEST, "packed test"},
    {KIND_PACKED_MINMAX, "packed minimum/maximum"},
    {KIND_HORIZONTAL_SEARCH, "horizontal search"},
    {KIND_PACKED_QWORD_EQUALITY, "packed qword equality"},
    {KIND_STREAMING_LOAD, "streaming load"},
    {KIND_INSERT_EXTRACT, "insert/extract"},
    {KIND_DOT_PRODUCT, "dot product"},
    {KIND_SAD, "sum of absolute differences"},
    {KIND_STRING_TEXT, "string and text"},
    {KIND_ROUNDING, "rounding"},
};

// Holds the positive codes only; branch_name derives the negative ones.
constexpr Named<int32_t> kBranches[] = {
    {BRANCH_JO, "jo"},   {BRANCH_JC, "jc"},       {BRANCH_JE, "je"},   {BRANCH_JA, "ja"},
    {BRANCH_JS, "js"},   {BRANCH_JP, "jp"},       {BRANCH_JL, "jl"},   {BRANCH_JG, "jg"},
    {BRANCH_JBE, "jbe"}, {BRANCH_JECXZ, "jecxz"}, {BRANCH_JMP, "jmp"}, {BRANCH_CALL, "call"},
    {BRANCH_RET, "ret"},
};

constexpr Named<uint32_t> kSegments[] = {
    {SEG_ES, "es"}, {SEG_DS, "ds"}, {SEG_FS, "fs"}, {SEG_GS, "gs"}, {SEG_CS, "cs"}, {SEG_SS, "ss"},
};

// Searched bit by bit, so the row order is also the order of the joined names.
constexpr Named<uint32_t> kPrefixStates[] = {
    {PREFIX_IN_USE, "in use"},
    {PREFIX_PENDING, "pending"},
    {PREFIX_NOT_USED, "not used"},
    {PREFIX_MANDATORY, "mandatory"},
};

constexpr Named<uint32_t> kFlagEffects[] = {
    {FLAG_TESTED, "tested"}, {FLAG_MODIFIED, "modified"},   {FLAG_RESET, "reset"},
    {FLAG_SET, "set"},       {FLAG_UNDEFINED, "undefined"}, {FLAG_RESTORED, "restored"},
};

// Indexed by position, so the order of the entries must match the caller's flag index.
constexpr const char* kFlags[] = {"OF", "SF", "ZF", "AF", "PF", "CF",
                                  "TF", "IF", "DF", "NT", "RF", "reserved"};

// Needs an exact match, so a value combining several rows finds nothing. Returns nullptr then,
// which callers must test before building a string.
template <typename T, size_t N>
const char* find_name(const Named<T> (&table)[N], T value) {
    for (const auto& row : table) {
        if (row.value == value) return row.name;
    }
    return nullptr;
}

// The names of the bits set in value, joined by "+".
template <size_t N>
std::string bit_names(const Named<uint32_t> (&table)[N], uint32_t value) {
    std::string names;
    // Bits without a row are dropped silently, and a value of 0 gives an empty string.
    for (const auto& row : table) {
        if ((value & row.value) == 0) continue;
        if (!names.empty()) names += '+';
        names += row.name;
    }
    return names;
}

}  // namespace

// The upper half selects the set and the lower half the kind: SET_GENERAL with KIND_DATA_TRANSFER
// gives "general data transfer". If one half is unknown, the other stands alone without a stray
// blank.
std::string category_name(uint32_t category) {
    if (category == 0) return "";
    const char* set = find_name(kSets, category & 0xFFFF0000u);
    const char* kind = find_name(kKinds, category & 0xFFFFu);
    std::string name = set != nullptr ? set : "";
    if (kind != nullptr) {
        if (!name.empty()) name += ' ';
        name += kind;
    }
    return name;
}

std::string branch_name(int32_t branch_kind) {
    // A negative code means the opposite of the branch with the same magnitude, so the table is
    // searched by magnitude.
    const char* name = find_name(kBranches, branch_kind < 0 ? -branch_kind : branch_kind);
    if (name == nullptr) return "";
    if (branch_kind > 0) return name;
    // The opposite condition: "jn" before the condition, "not" before anything else.
    std::string opposite = branch_kind >= -BRANCH_JBE ? "jn" : "not ";
    // Skipping the first letter drops the "j" already in the prefix: -BRANCH_JE becomes "jne",
    // while -BRANCH_JECXZ becomes "not jecxz". This relies on the codes that take "jn" being no
    // greater than BRANCH_JBE.
    opposite += branch_kind >= -BRANCH_JBE ? name + 1 : name;
    return opposite;
}

// The first matching bit decides, register before memory before constant. CONSTANT_RELATIVE is
// looked at only for constants.
std::string kind_name(uint32_t kind) {
    if ((kind & OPERAND_REGISTER) != 0) return "register";
    if ((kind & OPERAND_MEMORY) != 0) return "memory";
    if ((kind & OPERAND_CONSTANT) != 0) {
        return (kind & CONSTANT_RELATIVE) != 0 ? "relative" : "immediate";
    }
    return "";
}

// Joins with a blank rather than the "+" of bit_names: both bits set give "read write".
std::string access_name(uint32_t access) {
    const Named<uint32_t> accesses[] = {{ACCESS_READ, "read"}, {ACCESS_WRITE, "write"}};
    std::string names;
    for (const auto& row : accesses) {
        if ((access & row.value) == 0) continue;
        if (!names.empty()) names += ' ';
        names += row.name;
    }
    return names;
}

std::string segment_name(uint32_t segment) {
    const char* name = find_name(kSegments, segment);
    return name != nullptr ? name : "";
}

std::string prefix_state_name(uint32_t state) { return bit_names(kPrefixStates, state); }

std::string flag_effect_name(uint32_t effect) { return bit_names(kFlagEffects, effect); }

// An index past the table gives an empty string, never a null pointer.
const char* flag_name(size_t index) { return index < std::size(kFlags) ? kFlags[index] : ""; }

}  // namespace vorlane_tool
