// Writes the seed files of the object-file fuzzers (object_fuzzer.cpp): small files of each
// format, from the fixtures the tests write, into DIR/elf, DIR/pe_coff, DIR/mach_o and
// DIR/universal.
//
//   object_seeds DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "../tests/object_fixtures.h"

namespace fx = object_fixtures;

namespace {

void write(const std::filesystem::path& dir, const std::string& name, const fx::Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: object_seeds DIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const fx::Bytes code = {0x55, 0x48, 0x89, 0xE5, 0xE8, 0xF7, 0xFF, 0xFF, 0xFF, 0x5D, 0xC3};

    const fx::ElfSymbols symbols = fx::elf_symbols({{"main", 0x401000}, {"callee", 0x401004}}, 1);
    write(
        dir / "elf", "sections",
        fx::elf64(2,
                  {{".text", fx::kShtProgbits, fx::kShfAlloc | fx::kShfExec, 0x401000, 0x200, code},
                   {".symtab", fx::kShtSymtab, 0, 0, 0x220, symbols.table, 3, 24},
                   {".strtab", fx::kShtStrtab, 0, 0, 0x280, symbols.names}},
                  {{fx::kPtLoad, fx::kPfR | fx::kPfX, 0x200, 0x401000, code.size()}}));
    write(dir / "elf", "segments-hash", fx::elf64_segments(false, true));
    write(dir / "elf", "segments-gnu-hash", fx::elf64_segments(true, true));

    const std::vector<fx::CoffSymbol> coff_symbols = {{"main", 1, 0}, {"a_long_symbol_name", 1, 4}};
    write(dir / "pe_coff", "object32",
          fx::coff_object(fx::kCoffI386, {{".text", code}, {".text$long_name", {0xC3}}},
                          coff_symbols));
    write(dir / "pe_coff", "object64",
          fx::coff_object(fx::kCoffAmd64, {{".text", code}}, coff_symbols));
    write(dir / "pe_coff", "image32", fx::pe_image(fx::kCoffI386, code, {{"_main", 1, 0}}));
    write(dir / "pe_coff", "image64", fx::pe_image(fx::kCoffAmd64, code, {}));

    const fx::Bytes thin64 =
        fx::mach_o(true, fx::kCpuX86_64,
                   {{"__TEXT", "__text", 0x100000F00, code},
                    {"__TEXT", "__stubs", 0x100000F10, {0xFF, 0x25, 0, 0, 0, 0}}},
                   {{"_main", 1, 0x100000F00}, {"_callee", 1, 0x100000F04}});
    const fx::Bytes thin32 = fx::mach_o(false, fx::kCpuX86, {{"__TEXT", "__text", 0x1F00, code}},
                                        {{"_main", 1, 0x1F00}});
    write(dir / "mach_o", "executable64", thin64);
    write(dir / "mach_o", "executable32", thin32);
    write(dir / "mach_o", "object64",
          fx::mach_o(true, fx::kCpuX86_64, {{"__TEXT", "__text", 0, code}}, {{"_f", 1, 0}}, true));

    write(dir / "universal", "i386-x86_64",
          fx::universal({{fx::kCpuX86, thin32}, {fx::kCpuX86_64, thin64}}));
    write(dir / "universal", "arm64-x86_64",
          fx::universal({{fx::kCpuArm64, thin64}, {fx::kCpuX86_64, thin64}}));
    write(dir / "universal", "x86_64-wide", fx::universal({{fx::kCpuX86_64, thin64}}, true));
    return 0;
}
