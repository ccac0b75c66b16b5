// C++ names demangled (-C), and symbol tables moved by --adjust-vma.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "annotations.h"

namespace vorlane_tool {

std::string demangled(std::string_view given) {
    const std::string name(given);
    // A suffix the linker or this command adds ("@plt", "@got", "@GLIBC_2.2.5") stays.
    const size_t at = name.find('@');
    const std::string base = name.substr(0, at);
    // Mach-O puts an underscore in front of every name.
    const size_t start = base.rfind("__Z", 0) == 0 ? 1 : 0;
    if (base.compare(start, 2, "_Z") != 0) return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(base.c_str() + start, nullptr, nullptr, &status), std::free);
    if (status != 0 || text == nullptr) return name;
    return text.get() + (at == std::string::npos ? std::string() : name.substr(at));
}

SymbolTable transformed(const SymbolTable& table, uint64_t offset, bool demangle) {
    SymbolTable moved;
    for (const Symbol& symbol : table.symbols()) {
        if (demangle) {
            moved.add(symbol.address + offset, symbol.size, demangled(symbol.name));
        } else {
            moved.add(symbol.address + offset, symbol.size, symbol.name);
        }
    }
    moved.finish();
    return moved;
}

}  // namespace vorlane_tool
