// Readable names for the coded fields of the instruction record, for the JSON output. Register
// names are the engine's own (vorlane_register_name, through describe.h).
#pragma once

#include <cstdint>
#include <string>

#include "vorlane.h"

namespace vorlane_tool {

// "SSE2 arithmetic"; empty for category 0.
std::string category_name(uint32_t category);
// "jne" for -BRANCH_JE; empty for 0.
std::string branch_name(int32_t branch_kind);
// "register", "memory", "immediate" or "relative" (a branch distance); empty for kind 0.
std::string kind_name(uint32_t kind);
// "read", "write" or "read write".
std::string access_name(uint32_t access);
// "ds"; empty for 0.
std::string segment_name(uint32_t segment);
// Prefix state bits: "in use", "pending", "not used", "mandatory", joined by "+".
std::string prefix_state_name(uint32_t state);
// Flag-effect bits: "tested", "modified", "reset", "set", "undefined", "restored", joined by "+".
std::string flag_effect_name(uint32_t effect);
// "OF", "SF", ... by index in FlagEffects.effect.
const char* flag_name(size_t index);

}  // namespace vorlane_tool
