// Loads decode_instruction from a build of the engine's shared library, so that two builds can
// run side by side in one process (scripts/compare_output.cpp, scripts/compare_speed.cpp).
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "vorlane.h"

using DecodeFunction = int32_t (*)(InstructionRecord*);

// Exits with status 2 when the library or the function cannot be loaded; `tool` names the caller
// in the message.
inline DecodeFunction load_engine(const char* tool, const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s: %s\n", tool, dlerror());
        std::exit(2);
    }
    auto function = reinterpret_cast<DecodeFunction>(dlsym(library, "decode_instruction"));
    if (function == nullptr) {
        std::fprintf(stderr, "%s: %s has no decode_instruction\n", tool, path);
        std::exit(2);
    }
    return function;
}
