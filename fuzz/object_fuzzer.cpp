// Coverage-guided fuzzing of the vorlane command's object-file readers (libFuzzer): one target
// per reader, this file built with VORLANE_FUZZ_FORMAT naming it (1 ELF, 2 PE/COFF, 3 Mach-O,
// 4 universal Mach-O). Each input is handed to the command's load_object as a buffer of exactly
// its size (AddressSanitizer reports any read past it), with its signature forced to the
// reader's so that the fuzzer stays in that reader. A clean refusal (UsageError) is fine; the
// target aborts when a section handed to the sweep lies outside the input.
//
// Built by CMake with -DVORLANE_FUZZ=ON and clang; scripts/test.sh runs each for a bounded time
// from the seeds that object_seeds writes:
//
//   build-fuzz/fuzz/object_seeds build-fuzz/object-seeds
//   build-fuzz/fuzz/elf_fuzzer -max_len=16384 build-fuzz/corpus-elf build-fuzz/object-seeds/elf
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objects.h"
#include "options.h"
#include "printable.h"

namespace {

using namespace vorlane_tool;

// Puts the reader's signature at the start of the file; false when the input is too short.
bool force_signature(std::vector<uint8_t>& file) {
    if (file.size() < 8) return false;
#if VORLANE_FUZZ_FORMAT == 1
    std::memcpy(file.data(),
                "\x7F"
                "ELF",
                4);
#elif VORLANE_FUZZ_FORMAT == 2
    // A PE image, or a COFF object for i386 or AMD64, chosen by the first byte.
    static const uint8_t kStarts[3][2] = {{'M', 'Z'}, {0x4C, 0x01}, {0x64, 0x86}};
    const uint8_t* start = kStarts[file[0] % 3];
    if (start[0] != 'M' && file[0] != start[0]) file[2] = 1;  // a section, as seeds have
    file[0] = start[0];
    file[1] = start[1];
#elif VORLANE_FUZZ_FORMAT == 3
    const uint32_t magic = (file[0] & 1) != 0 ? 0xFEEDFACF : 0xFEEDFACE;
    std::memcpy(file.data(), &magic, 4);
#else
    // The slice count stays below the 45 that marks a Java class file.
    const uint8_t header[8] = {0xCA, 0xFE, 0xBA, static_cast<uint8_t>(file[3] & 1 ? 0xBF : 0xBE),
                               0,    0,    0,    static_cast<uint8_t>(file[7] % 45)};
    std::memcpy(file.data(), header, sizeof header);
#endif
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    if (!force_signature(file)) return 0;
    file.shrink_to_fit();
    try {
        std::optional<ObjectFile> object =
            load_object(ObjectBytes(file, "input"), kDefaultOrigin32, kDefaultOrigin64);
        if (!object) return 0;
        for (const ObjectImage& image : object->images) {
            for (const CodeSection& section : image.sections) {
                if (section.file_offset > file.size() ||
                    section.size > file.size() - section.file_offset) {
                    std::abort();  // the sweep would read outside the file
                }
                (void)printable(section.name);
                (void)image.symbols.target_name(section.address);
                (void)image.symbols.target_name(section.address + section.size / 2);
            }
            for (const Symbol& symbol : image.symbols.symbols()) (void)printable(symbol.name);
        }
    } catch (const UsageError&) {
    }
    return 0;
}
