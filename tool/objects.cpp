#include "objects.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "options.h"

namespace vorlane_tool {

namespace {

// Sections of a relocatable file are placed at this alignment.
constexpr uint64_t kPlacementAlign = 16;

uint64_t align_up(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }

// The position of number in numbers (sorted, as the readers collect the section numbers of the
// code sections in file order), or -1: one binary search per symbol, so that reading the symbols
// grows with their count, not with their count times the sections'.
template <typename T, typename N>
ptrdiff_t index_of(const std::vector<T>& numbers, N number) {
    auto found = std::lower_bound(numbers.begin(), numbers.end(), number);
    return found != numbers.end() && *found == number ? found - numbers.begin() : -1;
}

// Names from the file are cut at this length: a string table without terminators cannot make
// each of its symbols cost more.
constexpr size_t kLongestName = 4096;

// Tables are read through a cached block of at most this size, so that a table the header
// declares larger than the file holds in earnest (a sparse file) costs no more memory than this.
constexpr size_t kBlock = size_t{1} << 16;

class Region;

// Reads an object file, or a slice of one (a universal Mach-O file's), at offsets relative to
// the slice, checking each range against the slice's size.
class Reader {
public:
    Reader(const ObjectBytes& bytes, std::string format, uint64_t base = 0,
           std::optional<uint64_t> size = std::nullopt)
        : bytes_(bytes),
          base_(base),
          size_(size.value_or(bytes.size())),
          what_(bytes.name() + " (" + format + ")") {}
    uint64_t file_size() const { return size_; }
    uint64_t base() const { return base_; }
    const std::string& what() const { return what_; }
    [[noreturn]] void fail(const std::string& problem) const {
        throw UsageError(what_ + " is damaged or truncated: " + problem);
    }
    void check_range(uint64_t offset, uint64_t size, const std::string& part) const {
        if (offset > size_ || size > size_ - offset) {
            fail(part + " runs past the end of the file");
        }
    }
    // The bytes [offset, offset + size), read piece by piece as they are used.
    Region read(uint64_t offset, uint64_t size, const std::string& part) const;
    void read_exact(uint64_t offset, uint8_t* data, size_t size, const std::string& part) const {
        if (!bytes_.read(base_ + offset, data, size)) fail(part + " cannot be read");
    }

private:
    const ObjectBytes& bytes_;
    uint64_t base_;
    uint64_t size_;
    std::string what_;
};

// Little-endian fields of a range of the file, read through one cached block.
class Region {
public:
    Region(const Reader& reader, uint64_t offset, uint64_t size, std::string part)
        : reader_(&reader), offset_(offset), size_(size), part_(std::move(part)) {}
    uint64_t size() const { return size_; }
    template <typename T>
    T get(uint64_t at) const {
        const uint8_t* bytes = fetch(at, sizeof(T));
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
        }
        return value;
    }
    // A zero-padded name of at most size bytes (a fixed field, at most a few dozen bytes).
    std::string name(uint64_t at, size_t size) const {
        const char* start = reinterpret_cast<const char*>(fetch(at, size));
        return std::string(start, strnlen(start, size));
    }
    // A zero-terminated string starting at `at`, within the region, of at most kLongestName bytes.
    std::string string_at(uint64_t at) const {
        std::string text;
        const uint64_t end = at < size_ ? std::min<uint64_t>(size_, at + kLongestName) : at;
        while (at < end) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(end - at, 256));
            const char* start = reinterpret_cast<const char*>(fetch(at, piece));
            const size_t length = strnlen(start, piece);
            text.append(start, length);
            if (length < piece) break;
            at += piece;
        }
        return text;
    }

private:
    const uint8_t* fetch(uint64_t at, size_t count) const {
        if (at > size_ || count > size_ - at) reader_->fail(part_ + " ends inside a field");
        if (at < block_at_ || at - block_at_ + count > block_.size()) {
            block_.resize(
                std::max(count, static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - at))));
            reader_->read_exact(offset_ + at, block_.data(), block_.size(), part_);
            block_at_ = at;
        }
        return block_.data() + (at - block_at_);
    }

    const Reader* reader_;
    uint64_t offset_, size_;
    std::string part_;
    mutable std::vector<uint8_t> block_;
    mutable uint64_t block_at_ = 0;
};

Region Reader::read(uint64_t offset, uint64_t size, const std::string& part) const {
    check_range(offset, size, part);
    return Region(*this, offset, size, part);
}

[[noreturn]] void foreign_machine(const ObjectBytes& file, const char* format, uint64_t machine) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(machine));
    throw UsageError(file.name() + " is a " + format + " file for machine " + text +
                     ", not x86 (use --raw to read it as raw code)");
}

// Places sections without addresses one after another from base.
void place(std::vector<CodeSection>& sections, std::vector<uint64_t>& starts, uint64_t base) {
    uint64_t next = base;
    for (CodeSection& section : sections) {
        next = align_up(next, kPlacementAlign);
        section.address = next;
        starts.push_back(next);
        next += section.size;
    }
}

// ---- ELF ------------------------------------------------------------------------------------

// The name of a dynamic symbol, or nullptr.
const char* dynamic_name(Elf* elf, Elf_Scn* dynamic_symbols, size_t index) {
    GElf_Shdr shdr;
    Elf_Data* data = gelf_getshdr(dynamic_symbols, &shdr) != nullptr
                         ? elf_getdata(dynamic_symbols, nullptr)
                         : nullptr;
    GElf_Sym sym;
    if (data == nullptr || index > INT32_MAX ||
        gelf_getsym(data, static_cast<int>(index), &sym) == nullptr) {
        return nullptr;
    }
    return elf_strptr(elf, shdr.sh_link, sym.st_name);
}

// Names the entries of the procedure linkage table sections ("puts@plt"): each entry jumps
// through a slot of the global offset table that a jump-slot or GOT relocation names.
void add_plt_names(const Reader& reader, Elf* elf, Elf_Scn* dynamic_symbols, ObjectImage& image) {
    constexpr uint32_t kGlobalData = 6, kJumpSlot = 7;  // the same numbers for i386 and x86-64
    std::vector<std::pair<uint64_t, std::string>> slots;
    uint64_t got_base = 0;
    size_t names_index = 0;
    if (elf_getshdrstrndx(elf, &names_index) != 0) return;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) == nullptr) continue;
        const char* name = elf_strptr(elf, names_index, shdr.sh_name);
        if (name != nullptr && std::strcmp(name, ".got.plt") == 0) got_base = shdr.sh_addr;
        if ((shdr.sh_type != SHT_RELA && shdr.sh_type != SHT_REL) ||
            elf_getscn(elf, shdr.sh_link) != dynamic_symbols) {
            continue;
        }
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (data == nullptr || shdr.sh_entsize == 0) continue;
        for (size_t i = 0; i < data->d_size / shdr.sh_entsize && i <= INT32_MAX; ++i) {
            GElf_Rela rela;
            GElf_Rel rel;
            uint64_t offset, info;
            if (shdr.sh_type == SHT_RELA) {
                if (gelf_getrela(data, static_cast<int>(i), &rela) == nullptr) break;
                offset = rela.r_offset, info = rela.r_info;
            } else {
                if (gelf_getrel(data, static_cast<int>(i), &rel) == nullptr) break;
                offset = rel.r_offset, info = rel.r_info;
            }
            // gelf hands 32-bit relocations over in the 64-bit layout too.
            const uint32_t type = static_cast<uint32_t>(GELF_R_TYPE(info));
            const size_t symbol = GELF_R_SYM(info);
            const char* target = dynamic_name(elf, dynamic_symbols, symbol);
            if ((type == kJumpSlot || type == kGlobalData) && target != nullptr &&
                *target != '\0') {
                slots.emplace_back(offset, target);
            }
        }
    }
    if (slots.empty()) return;
    std::sort(slots.begin(), slots.end());
    for (const CodeSection& section : image.sections) {
        // Linkage tables are small; a huge section of that name is not one.
        if (section.name.rfind(".plt", 0) != 0 || section.size > (uint64_t{1} << 20)) continue;
        Region bytes = reader.read(section.file_offset, section.size, "section " + section.name);
        const uint64_t entry = section.name == ".plt.got" ? 8 : 16;
        uint64_t named_entry = UINT64_MAX;
        for (size_t i = 0; i + 6 <= bytes.size(); ++i) {
            // jmp [rip+disp32] (x86-64), jmp [abs32] or jmp [ebx+disp32] off the GOT (i386).
            const uint8_t opcode = bytes.get<uint8_t>(i), modrm = bytes.get<uint8_t>(i + 1);
            if (opcode != 0xFF || (modrm != 0x25 && (modrm != 0xA3 || image.mode64))) continue;
            const int32_t disp = static_cast<int32_t>(bytes.get<uint32_t>(i + 2));
            const uint64_t slot = image.mode64
                                      ? section.address + i + 6 + static_cast<uint64_t>(disp)
                                  : modrm == 0x25 ? static_cast<uint32_t>(disp)
                                                  : static_cast<uint32_t>(got_base + disp);
            auto found = std::lower_bound(slots.begin(), slots.end(),
                                          std::pair<uint64_t, std::string>(slot, ""));
            const uint64_t start = section.address + i - i % entry;
            if (found == slots.end() || found->first != slot || start == named_entry) continue;
            image.symbols.add({start, entry, found->second + "@plt"});
            named_entry = start;
        }
    }
}

// libelf's account of its last failure, or what failed when libelf recorded none (it gives no
// reason for some refusals, and its message then is "no error").
std::string elf_problem(const std::string& what) {
    const int error = elf_errno();
    return error != 0 ? what + ": " + elf_errmsg(error) : what;
}

// The identification bytes, which libelf refuses without saying why.
void check_identification(const Reader& reader) {
    Region ident = reader.read(0, 16, "the identification bytes");
    const uint8_t kind = ident.get<uint8_t>(4), order = ident.get<uint8_t>(5),
                  version = ident.get<uint8_t>(6);
    if (kind != ELFCLASS32 && kind != ELFCLASS64) {
        reader.fail("unknown class " + std::to_string(kind) +
                    " in the identification bytes (1 is 32-bit, 2 is 64-bit)");
    }
    if (order != ELFDATA2LSB) {
        reader.fail(order == ELFDATA2MSB ? std::string("big-endian, but x86 code is little-endian")
                                         : "unknown byte order " + std::to_string(order) +
                                               " in the identification bytes");
    }
    if (version != EV_CURRENT) {
        reader.fail("unknown version " + std::to_string(version) + " in the identification bytes");
    }
    reader.check_range(0, kind == ELFCLASS64 ? 64 : 52, "the ELF header");
}

// The file offset of a virtual address inside the bytes of a loaded segment.
std::optional<uint64_t> file_offset_of(const std::vector<GElf_Phdr>& loads, uint64_t address) {
    for (const GElf_Phdr& load : loads) {
        if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz) {
            return load.p_offset + (address - load.p_vaddr);
        }
    }
    return std::nullopt;
}

// The number of dynamic symbols that a GNU hash table covers: the end of the chain of its last
// bucket (the entry whose low bit is set), or its first hashed symbol when every bucket is empty.
uint64_t gnu_hash_count(const Reader& reader, bool wide, uint64_t at) {
    Region header = reader.read(at, 16, "the GNU hash table");
    const uint32_t bucket_count = header.get<uint32_t>(0), first = header.get<uint32_t>(4);
    const uint64_t buckets_at = at + 16 + uint64_t{header.get<uint32_t>(8)} * (wide ? 8 : 4);
    Region buckets = reader.read(buckets_at, uint64_t{bucket_count} * 4, "the GNU hash buckets");
    uint32_t last = 0;
    for (uint32_t i = 0; i < bucket_count; ++i)
        last = std::max(last, buckets.get<uint32_t>(i * 4ull));
    if (last < first) return first;
    const uint64_t chains_at = buckets_at + buckets.size(), size = reader.file_size();
    Region chains =
        reader.read(chains_at, chains_at <= size ? size - chains_at : 0, "the GNU hash chains");
    for (uint64_t i = last;; ++i) {
        if ((chains.get<uint32_t>((i - first) * 4) & 1) != 0) return i + 1;
    }
}

// The dynamic symbols of a file read from its program headers: the dynamic segment names the
// symbol and string tables by address, and the hash table (DT_HASH or DT_GNU_HASH) their count.
void add_dynamic_symbols(const Reader& reader, bool wide, const std::vector<GElf_Phdr>& loads,
                         const GElf_Phdr& dynamic, ObjectImage& image) {
    constexpr uint64_t kGnuHash = 0x6FFFFEF5;
    Region entries = reader.read(dynamic.p_offset, dynamic.p_filesz, "the dynamic segment");
    const uint64_t entry = wide ? 16 : 8;
    std::optional<uint64_t> symtab, strtab, string_size, hash, gnu_hash;
    for (uint64_t at = 0; at + entry <= entries.size(); at += entry) {
        const uint64_t tag = wide ? entries.get<uint64_t>(at) : entries.get<uint32_t>(at);
        const uint64_t value = wide ? entries.get<uint64_t>(at + 8) : entries.get<uint32_t>(at + 4);
        if (tag == DT_NULL) break;
        if (tag == DT_SYMTAB) symtab = value;
        if (tag == DT_STRTAB) strtab = value;
        if (tag == DT_STRSZ) string_size = value;
        if (tag == DT_HASH) hash = value;
        if (tag == kGnuHash) gnu_hash = value;
    }
    if (!symtab || !strtab || !string_size) return;
    const std::optional<uint64_t> symbols_at = file_offset_of(loads, *symtab),
                                  strings_at = file_offset_of(loads, *strtab);
    if (!symbols_at || !strings_at) return;
    const uint64_t symbol_size = wide ? 24 : 16;
    uint64_t count = 0;
    if (std::optional<uint64_t> at = hash ? file_offset_of(loads, *hash) : std::nullopt) {
        count = reader.read(*at, 8, "the symbol hash table").get<uint32_t>(4);
    } else if (std::optional<uint64_t> gnu =
                   gnu_hash ? file_offset_of(loads, *gnu_hash) : std::nullopt) {
        count = gnu_hash_count(reader, wide, *gnu);
    } else if (*strtab > *symtab) {
        count = (*strtab - *symtab) / symbol_size;  // the string table follows the symbols
    }
    if (count > reader.file_size() / symbol_size) {
        reader.fail(std::to_string(count) + " dynamic symbols cannot fit in the file");
    }
    Region symbols = reader.read(*symbols_at, count * symbol_size, "the dynamic symbols");
    Region strings = reader.read(*strings_at, *string_size, "the dynamic symbol names");
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = i * symbol_size;
        const uint8_t info = symbols.get<uint8_t>(at + (wide ? 4 : 12));
        const uint16_t section = symbols.get<uint16_t>(at + (wide ? 6 : 14));
        const uint64_t address =
            wide ? symbols.get<uint64_t>(at + 8) : symbols.get<uint32_t>(at + 4);
        const uint64_t size = wide ? symbols.get<uint64_t>(at + 16) : symbols.get<uint32_t>(at + 8);
        const int type = GELF_ST_TYPE(info);
        if ((type != STT_FUNC && type != STT_NOTYPE) || section == SHN_UNDEF) continue;
        const bool in_code =
            std::any_of(image.sections.begin(), image.sections.end(), [&](const CodeSection& s) {
                return address >= s.address && address - s.address < s.size;
            });
        std::string name = strings.string_at(symbols.get<uint32_t>(at));
        if (in_code && !name.empty() && name[0] != '$') image.symbols.add({address, size, name});
    }
}

// A file without section headers (or none for code), as packers and stripped malware leave it:
// its executable loaded segments are the code, named "PT_LOAD#N" after their program header,
// with the dynamic symbols when there are some.
void load_segments(const Reader& reader, Elf* elf, size_t count, ObjectImage& image) {
    std::vector<GElf_Phdr> loads;
    std::optional<GElf_Phdr> dynamic;
    for (size_t i = 0; i < count && i <= INT32_MAX; ++i) {
        GElf_Phdr header;
        if (gelf_getphdr(elf, static_cast<int>(i), &header) == nullptr) {
            reader.fail(elf_problem("program header " + std::to_string(i) + " cannot be read"));
        }
        if (header.p_type == PT_DYNAMIC) dynamic = header;
        if (header.p_type != PT_LOAD) continue;
        loads.push_back(header);
        if ((header.p_flags & PF_X) == 0 || header.p_filesz == 0) continue;
        const std::string name = "PT_LOAD#" + std::to_string(i);
        reader.check_range(header.p_offset, header.p_filesz, "segment " + name);
        image.sections.push_back({name, header.p_offset, header.p_filesz, header.p_vaddr});
    }
    if (dynamic && !image.sections.empty()) {
        add_dynamic_symbols(reader, gelf_getclass(elf) == ELFCLASS64, loads, *dynamic, image);
    }
}

ObjectImage load_elf(const ObjectBytes& file, uint64_t base32, uint64_t base64) {
    Reader reader(file, "ELF");
    check_identification(reader);
    elf_version(EV_CURRENT);
    // Mapped, so that libelf reads the tables in place.
    std::unique_ptr<Elf, int (*)(Elf*)> elf(
        file.file() != nullptr
            ? elf_begin(file.file()->descriptor(), ELF_C_READ_MMAP, nullptr)
            : elf_memory(reinterpret_cast<char*>(file.memory().data()), file.memory().size()),
        elf_end);
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF)
        reader.fail(elf_problem("libelf does not take it"));
    GElf_Ehdr header;
    if (gelf_getehdr(elf.get(), &header) == nullptr) {
        reader.fail(elf_problem("the ELF header cannot be read"));
    }
    ObjectImage image;
    image.format = "ELF";
    if (header.e_machine == EM_386) {
        image.mode64 = false;
    } else if (header.e_machine == EM_X86_64) {
        image.mode64 = true;
        image.arch = "x86_64";
    } else {
        foreign_machine(file, "ELF", header.e_machine);
    }
    // libelf quietly gives no sections when their table lies past the end of the file (a
    // truncated file): check the header tables against the file first.
    size_t section_count = 0, segment_count = 0;
    if (elf_getshdrnum(elf.get(), &section_count) != 0 ||
        elf_getphdrnum(elf.get(), &segment_count) != 0) {
        reader.fail(elf_problem("the section or program header count cannot be read"));
    }
    // A count of 0 with a table (more than 0xFF00 sections) keeps the count in the first entry.
    if (header.e_shnum != 0) section_count = header.e_shnum;
    if (header.e_shoff != 0) {
        reader.check_range(header.e_shoff,
                           uint64_t{std::max<size_t>(section_count, 1)} * header.e_shentsize,
                           "the section header table");
    }
    if (header.e_phnum != 0 && header.e_phnum != 0xFFFF) segment_count = header.e_phnum;
    if (header.e_phoff != 0 && segment_count != 0) {
        reader.check_range(header.e_phoff, uint64_t{segment_count} * header.e_phentsize,
                           "the program header table");
    }
    size_t names_index = 0;
    if (elf_getshdrstrndx(elf.get(), &names_index) != 0) {
        reader.fail(elf_problem("the section names' index cannot be read"));
    }

    // Executable sections, by section index so that symbols can find theirs.
    std::vector<size_t> code_index;
    Elf_Scn* symbols = nullptr;
    Elf_Scn* dynamic_symbols = nullptr;
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr;
         scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) == nullptr) {
            reader.fail(elf_problem("section header " + std::to_string(elf_ndxscn(scn)) +
                                    " cannot be read"));
        }
        if (shdr.sh_type == SHT_SYMTAB) symbols = scn;
        if (shdr.sh_type == SHT_DYNSYM) dynamic_symbols = scn;
        if (shdr.sh_type != SHT_PROGBITS || (shdr.sh_flags & SHF_EXECINSTR) == 0 ||
            shdr.sh_size == 0) {
            continue;
        }
        const char* name = elf_strptr(elf.get(), names_index, shdr.sh_name);
        std::string section_name = name != nullptr ? name : "?";
        reader.check_range(shdr.sh_offset, shdr.sh_size, "section " + section_name);
        image.sections.push_back({section_name, shdr.sh_offset, shdr.sh_size, shdr.sh_addr});
        code_index.push_back(elf_ndxscn(scn));
    }
    if (image.sections.empty() && header.e_type != ET_REL && segment_count != 0) {
        load_segments(reader, elf.get(), segment_count, image);
        return image;
    }
    // A relocatable file gets placed addresses; a linked one keeps its own, 0 included.
    std::vector<uint64_t> starts;
    const bool placed = header.e_type == ET_REL;
    if (placed) place(image.sections, starts, image.mode64 ? base64 : base32);
    image.placed = placed;

    if (dynamic_symbols != nullptr) add_plt_names(reader, elf.get(), dynamic_symbols, image);

    Elf_Scn* table = symbols != nullptr ? symbols : dynamic_symbols;
    if (table != nullptr) {
        GElf_Shdr shdr;
        Elf_Data* data =
            gelf_getshdr(table, &shdr) != nullptr ? elf_getdata(table, nullptr) : nullptr;
        if (data == nullptr) reader.fail(elf_problem("the symbol table cannot be read"));
        const size_t entry = gelf_fsize(elf.get(), ELF_T_SYM, 1, EV_CURRENT);
        const size_t count = entry != 0 ? data->d_size / entry : 0;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) break;
            int type = GELF_ST_TYPE(sym.st_info);
            if (type != STT_FUNC && type != STT_NOTYPE) continue;
            const ptrdiff_t where = index_of(code_index, size_t{sym.st_shndx});
            if (sym.st_shndx == SHN_UNDEF || where < 0) continue;
            const char* name = elf_strptr(elf.get(), shdr.sh_link, sym.st_name);
            if (name == nullptr || *name == '\0' || name[0] == '$') continue;
            uint64_t address = sym.st_value;
            if (placed) address += starts[static_cast<size_t>(where)];
            image.symbols.add({address, sym.st_size, name});
        }
    }
    return image;
}

// ---- PE and COFF ----------------------------------------------------------------------------

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint32_t kScnCode = 0x20;
constexpr uint32_t kScnExecute = 0x20000000;

// The COFF header at offset (after "PE\0\0" in an image, at 0 in an object file); image_base
// is nullopt for an object file.
ObjectImage load_coff(const Reader& reader, const ObjectBytes& file, uint64_t offset, bool image,
                      uint64_t base32, uint64_t base64) {
    Region coff = reader.read(offset, 20, "the COFF header");
    const uint16_t machine = coff.get<uint16_t>(0);
    const uint16_t section_count = coff.get<uint16_t>(2);
    const uint32_t symbol_offset = coff.get<uint32_t>(8);
    const uint32_t symbol_count = coff.get<uint32_t>(12);
    const uint16_t optional_size = coff.get<uint16_t>(16);
    ObjectImage result;
    result.format = image ? "PE" : "COFF";
    if (machine == kMachineI386) {
        result.mode64 = false;
    } else if (machine == kMachineAmd64) {
        result.mode64 = true;
        result.arch = "x86_64";
    } else {
        foreign_machine(file, result.format, machine);
    }
    uint64_t image_base = 0;
    if (image) {
        Region optional = reader.read(offset + 20, optional_size, "the optional header");
        const uint16_t magic = optional.get<uint16_t>(0);
        if (magic == 0x10B) {
            image_base = optional.get<uint32_t>(28);
        } else if (magic == 0x20B) {
            image_base = optional.get<uint64_t>(24);
        } else {
            reader.fail("unknown optional header");
        }
    }
    // The string table follows the symbols; it holds long section and symbol names.
    std::optional<Region> strings;
    std::optional<Region> symbols;
    if (symbol_offset != 0 && symbol_count != 0) {
        symbols = reader.read(symbol_offset, uint64_t{symbol_count} * 18, "the symbol table");
        uint64_t strings_at = symbol_offset + uint64_t{symbol_count} * 18;
        Region length = reader.read(strings_at, 4, "the string table");
        strings = reader.read(strings_at, std::max<uint32_t>(length.get<uint32_t>(0), 4),
                              "the string table");
    }
    auto long_name = [&](std::string name) {
        if (name.size() > 1 && name[0] == '/' && strings.has_value()) {
            return strings->string_at(std::strtoul(name.c_str() + 1, nullptr, 10));
        }
        return name;
    };

    Region table =
        reader.read(offset + 20 + optional_size, uint64_t{section_count} * 40, "the section table");
    std::vector<uint16_t> code_number;  // 1-based section numbers of the code sections
    std::vector<uint64_t> section_rva;
    for (uint16_t i = 0; i < section_count; ++i) {
        const size_t at = size_t{i} * 40;
        const uint32_t virtual_size = table.get<uint32_t>(at + 8);
        const uint32_t rva = table.get<uint32_t>(at + 12);
        const uint32_t raw_size = table.get<uint32_t>(at + 16);
        const uint32_t raw_offset = table.get<uint32_t>(at + 20);
        const uint32_t flags = table.get<uint32_t>(at + 36);
        if ((flags & (kScnCode | kScnExecute)) == 0 || raw_size == 0 || raw_offset == 0) continue;
        const uint64_t size =
            image && virtual_size != 0 ? std::min(virtual_size, raw_size) : raw_size;
        std::string name = long_name(table.name(at, 8));
        reader.check_range(raw_offset, size, "section " + name);
        result.sections.push_back({name, raw_offset, size, image_base + rva});
        code_number.push_back(static_cast<uint16_t>(i + 1));
        section_rva.push_back(image_base + rva);
    }
    if (!image) {
        section_rva.clear();
        place(result.sections, section_rva, result.mode64 ? base64 : base32);
        result.placed = true;
    }
    for (uint32_t i = 0; symbols.has_value() && i < symbol_count; ++i) {
        const size_t at = size_t{i} * 18;
        const uint32_t value = symbols->get<uint32_t>(at + 8);
        const int16_t section = static_cast<int16_t>(symbols->get<uint16_t>(at + 12));
        const uint16_t type = symbols->get<uint16_t>(at + 14);
        const uint8_t storage = symbols->get<uint8_t>(at + 16);
        const uint8_t aux = symbols->get<uint8_t>(at + 17);
        i += aux;
        const ptrdiff_t where = section > 0 ? index_of(code_number, uint16_t(section)) : -1;
        // Functions, and external or static labels (not section or file entries).
        bool function = (type & 0x30) == 0x20;
        if (where < 0 || (!function && storage != 2 && storage != 3)) {
            continue;
        }
        std::string name =
            symbols->get<uint32_t>(at) == 0
                ? (strings ? strings->string_at(symbols->get<uint32_t>(at + 4)) : std::string())
                : symbols->name(at, 8);
        if (name.empty() || name[0] == '.') continue;
        result.symbols.add({section_rva[static_cast<size_t>(where)] + value, 0, name});
    }
    return result;
}

// ---- Mach-O ---------------------------------------------------------------------------------

constexpr uint32_t kMachMagic32 = 0xFEEDFACE;
constexpr uint32_t kMachMagic64 = 0xFEEDFACF;
constexpr uint32_t kCpuX86 = 7;
constexpr uint32_t kCpuX86_64 = 0x01000007;
constexpr uint32_t kMachObject = 1;
constexpr uint32_t kSegment32 = 0x1;
constexpr uint32_t kSegment64 = 0x19;
constexpr uint32_t kSymtab = 0x2;
constexpr uint32_t kInstructions = 0x80000000u | 0x400u;

ObjectImage load_mach_o(const Reader& reader, const ObjectBytes& file, uint32_t magic,
                        uint64_t base32, uint64_t base64) {
    const bool wide = magic == kMachMagic64;
    const size_t header_size = wide ? 32 : 28;
    Region header = reader.read(0, header_size, "the header");
    const uint32_t cpu = header.get<uint32_t>(4);
    ObjectImage image;
    image.format = "Mach-O";
    if (cpu == kCpuX86) {
        image.mode64 = false;
    } else if (cpu == kCpuX86_64) {
        image.mode64 = true;
        image.arch = "x86_64";
    } else {
        foreign_machine(file, "Mach-O", cpu);
    }
    const bool relocatable = header.get<uint32_t>(12) == kMachObject;
    const uint32_t command_count = header.get<uint32_t>(16);
    Region commands = reader.read(header_size, header.get<uint32_t>(20), "the load commands");
    if (command_count > commands.size() / 8) {
        reader.fail(std::to_string(command_count) + " load commands cannot fit in their " +
                    std::to_string(commands.size()) + " bytes");
    }
    // 1-based numbers of the code sections; symbols name sections 1 to 255 only, but every
    // code section is disassembled.
    std::vector<uint32_t> section_numbers;
    uint32_t sections_seen = 0;
    uint64_t at = 0;
    uint32_t symbol_offset = 0, symbol_count = 0, string_offset = 0, string_size = 0;
    for (uint32_t c = 0; c < command_count; ++c) {
        const uint32_t cmd = commands.get<uint32_t>(at);
        const uint32_t size = commands.get<uint32_t>(at + 4);
        const bool segment = cmd == kSegment32 || cmd == kSegment64;
        const uint32_t least = cmd == kSegment64   ? 72
                               : cmd == kSegment32 ? 56
                               : cmd == kSymtab    ? 24
                                                   : 8;
        char command[64];
        std::snprintf(command, sizeof command, "load command %u (0x%X)", c + 1, cmd);
        if (size < least) {
            reader.fail(std::string(command) + " is " + std::to_string(size) +
                        " bytes, smaller than its " + std::to_string(least) + "-byte header");
        }
        if (size > commands.size() - at) {
            reader.fail(std::string(command) + " runs past the end of the load commands");
        }
        if (segment) {
            const bool wide_segment = cmd == kSegment64;
            const uint64_t first = at + (wide_segment ? 72 : 56);
            const uint32_t count = commands.get<uint32_t>(at + (wide_segment ? 64 : 48));
            const size_t entry = wide_segment ? 80 : 68;
            if (count > (size - (first - at)) / entry) {
                reader.fail(std::string(command) + " declares " + std::to_string(count) +
                            " sections, more than its " + std::to_string(size) + " bytes hold");
            }
            for (uint32_t s = 0; s < count; ++s) {
                const uint64_t sec = first + uint64_t{s} * entry;
                ++sections_seen;
                const uint64_t address = wide_segment ? commands.get<uint64_t>(sec + 32)
                                                      : commands.get<uint32_t>(sec + 32);
                const uint64_t bytes = wide_segment ? commands.get<uint64_t>(sec + 40)
                                                    : commands.get<uint32_t>(sec + 36);
                const uint64_t tail = sec + (wide_segment ? 48 : 40);
                const uint32_t offset = commands.get<uint32_t>(tail);
                const uint32_t flags = commands.get<uint32_t>(tail + 16);
                if ((flags & kInstructions) == 0 || bytes == 0) continue;
                std::string name = commands.name(sec + 16, 16) + "," + commands.name(sec, 16);
                reader.check_range(offset, bytes, "section " + name);
                image.sections.push_back({name, reader.base() + offset, bytes, address});
                section_numbers.push_back(sections_seen);
            }
        } else if (cmd == kSymtab) {
            symbol_offset = commands.get<uint32_t>(at + 8);
            symbol_count = commands.get<uint32_t>(at + 12);
            string_offset = commands.get<uint32_t>(at + 16);
            string_size = commands.get<uint32_t>(at + 20);
        }
        at += size;
    }
    image.placed = relocatable;
    if (relocatable) {
        // Object files lay their sections out from 0; keep those offsets from the base.
        for (CodeSection& section : image.sections) {
            section.address += image.mode64 ? base64 : base32;
        }
    }
    if (symbol_count != 0) {
        const size_t entry = wide ? 16 : 12;
        Region symbols = reader.read(symbol_offset, uint64_t{symbol_count} * entry, "the symbols");
        Region strings = reader.read(string_offset, string_size, "the symbol names");
        for (uint32_t i = 0; i < symbol_count; ++i) {
            const size_t sym = size_t{i} * entry;
            const uint8_t type = symbols.get<uint8_t>(sym + 4);
            const uint8_t section = symbols.get<uint8_t>(sym + 5);
            // Defined in a section, no debugging entry.
            if ((type & 0xE0) != 0 || (type & 0x0E) != 0x0E) continue;
            if (section == 0 || index_of(section_numbers, uint32_t{section}) < 0) continue;
            uint64_t address =
                wide ? symbols.get<uint64_t>(sym + 8) : symbols.get<uint32_t>(sym + 8);
            if (relocatable) address += image.mode64 ? base64 : base32;
            std::string name = strings.string_at(symbols.get<uint32_t>(sym));
            if (!name.empty()) image.symbols.add({address, 0, name});
        }
    }
    return image;
}

// ---- Universal Mach-O -----------------------------------------------------------------------

constexpr uint32_t kCpuArm = 12;
constexpr uint32_t kCpuArm64 = 0x0100000C;
constexpr uint32_t kCpuPowerPc = 18;
constexpr uint32_t kCpuPowerPc64 = 0x01000012;

std::string cpu_name(uint32_t cpu) {
    switch (cpu) {
        case kCpuX86: return "i386";
        case kCpuX86_64: return "x86_64";
        case kCpuArm: return "arm";
        case kCpuArm64: return "arm64";
        case kCpuPowerPc: return "ppc";
        case kCpuPowerPc64: return "ppc64";
    }
    char text[24];
    std::snprintf(text, sizeof text, "cpu 0x%X", cpu);
    return text;
}

uint32_t big_endian(uint32_t value) { return __builtin_bswap32(value); }
uint64_t big_endian(uint64_t value) { return __builtin_bswap64(value); }

// The fat header (big-endian) and its slice table; each x86 slice is a Mach-O file of its own,
// read within its slice.
ObjectFile load_universal(const ObjectBytes& file, bool wide, uint64_t base32, uint64_t base64) {
    Reader reader(file, "universal Mach-O");
    const uint32_t count = big_endian(reader.read(4, 4, "the header").get<uint32_t>(0));
    const size_t entry = wide ? 32 : 20;
    Region table = reader.read(8, uint64_t{count} * entry, "the slice table");
    ObjectFile object;
    object.universal = true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = uint64_t{i} * entry;
        const uint32_t cpu = big_endian(table.get<uint32_t>(at));
        const uint64_t offset = wide ? big_endian(table.get<uint64_t>(at + 8))
                                     : big_endian(table.get<uint32_t>(at + 8));
        const uint64_t size = wide ? big_endian(table.get<uint64_t>(at + 16))
                                   : big_endian(table.get<uint32_t>(at + 12));
        const std::string arch = cpu_name(cpu);
        object.archs.push_back(arch);
        if (cpu != kCpuX86 && cpu != kCpuX86_64) continue;
        reader.check_range(offset, size, "slice " + std::to_string(i + 1) + " (" + arch + ")");
        Reader slice(file, "Mach-O " + arch + " slice", offset, size);
        uint8_t magic[4] = {};
        slice.read_exact(0, magic, slice.file_size() < 4 ? 0 : 4, "the slice's header");
        const uint32_t word = magic[0] | magic[1] << 8 | magic[2] << 16 | uint32_t{magic[3]} << 24;
        if (word != kMachMagic32 && word != kMachMagic64)
            slice.fail("the slice holds no Mach-O file");
        ObjectImage image = load_mach_o(slice, file, word, base32, base64);
        if (image.arch != arch) slice.fail("the slice's header names " + image.arch);
        image.slice_offset = offset;
        image.slice_size = size;
        object.images.push_back(std::move(image));
    }
    if (object.images.empty()) {
        std::string archs;
        for (const std::string& arch : object.archs) archs += (archs.empty() ? "" : ", ") + arch;
        throw UsageError(
            file.name() + " (universal Mach-O) has no x86 slice" +
            (archs.empty() ? std::string(" (it has no slices)") : " (it has " + archs + ")"));
    }
    return object;
}

}  // namespace

void SymbolTable::finish() {
    std::stable_sort(symbols_.begin(), symbols_.end(),
                     [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    std::vector<Symbol> kept;
    for (Symbol& symbol : symbols_) {
        if (!kept.empty() && kept.back().address == symbol.address) {
            if (kept.back().size == 0 && symbol.size != 0) kept.back() = std::move(symbol);
            continue;
        }
        kept.push_back(std::move(symbol));
    }
    symbols_ = std::move(kept);
}

std::string SymbolTable::target_name(uint64_t address) const {
    auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                  [](uint64_t a, const Symbol& s) { return a < s.address; });
    if (after == symbols_.begin()) return "";
    const Symbol& symbol = *(after - 1);
    if (symbol.address == address) return symbol.name;
    if (address - symbol.address < symbol.size) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "+0x%llX",
                      static_cast<unsigned long long>(address - symbol.address));
        return symbol.name + offset;
    }
    return "";
}

bool ObjectBytes::read(uint64_t offset, uint8_t* data, size_t size) const {
    if (offset > size_ || size > size_ - offset) return false;
    if (size == 0) return true;
    if (file_ != nullptr) return file_->read_exact(offset, data, size);
    std::memcpy(data, memory_.data() + offset, size);
    return true;
}

std::optional<ObjectFile> load_object(const InputFile& input, uint64_t base32, uint64_t base64) {
    if (!input.seekable()) return std::nullopt;
    return load_object(ObjectBytes(input), base32, base64);
}

std::optional<ObjectFile> load_object(const ObjectBytes& file, uint64_t base32, uint64_t base64) {
    uint8_t magic[4] = {};
    if (!file.read(0, magic, 4)) return std::nullopt;
    const uint32_t word = magic[0] | magic[1] << 8 | magic[2] << 16 | uint32_t{magic[3]} << 24;
    ObjectFile object;
    if (std::memcmp(magic,
                    "\x7F"
                    "ELF",
                    4) == 0) {
        object.images.push_back(load_elf(file, base32, base64));
    } else if (word == kMachMagic32 || word == kMachMagic64) {
        Reader reader(file, "Mach-O");
        object.images.push_back(load_mach_o(reader, file, word, base32, base64));
    } else if (std::memcmp(magic, "\xCA\xFE\xBA", 3) == 0 &&
               (magic[3] == 0xBE || magic[3] == 0xBF)) {
        // A Java class file starts the same way, with a version of 45 or more where a
        // universal file has its slice count.
        uint8_t count[4] = {};
        if (!file.read(4, count, 4) || count[0] != 0 || count[1] != 0 || count[2] != 0 ||
            count[3] >= 45) {
            return std::nullopt;
        }
        object = load_universal(file, magic[3] == 0xBF, base32, base64);
    } else if (magic[0] == 'M' && magic[1] == 'Z') {
        Reader reader(file, "PE");
        uint32_t pe_offset = reader.read(0x3C, 4, "the DOS header").get<uint32_t>(0);
        Region signature = reader.read(pe_offset, 4, "the PE signature");
        if (signature.get<uint32_t>(0) != 0x00004550) reader.fail("no PE signature");
        object.images.push_back(load_coff(reader, file, pe_offset + 4, true, base32, base64));
    } else if ((word & 0xFFFF) == kMachineI386 || (word & 0xFFFF) == kMachineAmd64) {
        // A COFF object file has no signature: taken as one when its header is whole and
        // plausible (no optional header, some sections); then a section table or a section
        // that the file cuts off is an error, as in any other object file.
        Reader reader(file, "COFF");
        if (reader.file_size() < 20) return std::nullopt;
        Region coff = reader.read(0, 20, "the COFF header");
        if (coff.get<uint16_t>(16) != 0 || coff.get<uint16_t>(2) == 0) return std::nullopt;
        object.images.push_back(load_coff(reader, file, 0, false, base32, base64));
    } else {
        return std::nullopt;
    }
    for (ObjectImage& image : object.images) image.symbols.finish();
    return object;
}

}  // namespace vorlane_tool
