#include "objects.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "block.h"
#include "options.h"

namespace vorlane_tool {

namespace {

// Sections of a relocatable file are placed at this alignment.
constexpr uint64_t kPlacementAlign = 16;

// Rounds up to a multiple of align, which must not be zero; a value that is already a multiple
// stays. With align 16, 0x1023 becomes 0x1032 / 16 * 16 = 0x1030.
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

class Region;

// The bytes of names a file's symbol table may hold whole: 16 MiB, and four times the bytes the
// file holds in earnest (real names take less than the string tables they come from; a sparse
// file's holes hold none).
uint64_t names_budget(const ObjectBytes& bytes) {
    return (uint64_t{16} << 20) + 4 * bytes.stored_size();
}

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
    void check_range(uint64_t offset, uint64_t size, const std::string& what) const {
        if (offset > size_ || size > size_ - offset) {
            fail(what + " runs past the end of the file");
        }
    }
    // The bytes [offset, offset + size), read piece by piece as they are used.
    Region read(uint64_t offset, uint64_t size, const std::string& what) const;
    void read_exact(uint64_t offset, uint8_t* data, size_t size, const std::string& what) const {
        if (!bytes_.read(base_ + offset, data, size)) fail(what + " cannot be read");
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
    Region(const Reader& reader, uint64_t offset, uint64_t size, std::string what)
        : reader_(&reader), offset_(offset), size_(size), what_(std::move(what)) {}
    uint64_t size() const { return size_; }
    template <typename T>
    T get(uint64_t at) const {
        return load<T>(fetch(at, sizeof(T)));
    }
    // The count bytes at `at` (count at most a few hundred), valid until the next read.
    const uint8_t* view(uint64_t at, size_t count) const { return fetch(at, count); }
    template <typename T>
    static T load(const uint8_t* bytes) {
        return load_little<T>(bytes);
    }
    // A zero-padded name of at most size bytes (a fixed field, at most a few dozen bytes).
    std::string name(uint64_t at, size_t size) const {
        const char* start = reinterpret_cast<const char*>(fetch(at, size));
        return std::string(start, strnlen(start, size));
    }
    // A zero-terminated string starting at `at`, within the region, of at most kLongestName
    // bytes, read into `text` (whose room is kept from one call to the next).
    std::string_view string_at(uint64_t at, std::string& text) const {
        text.clear();
        const uint64_t end = at < size_ ? std::min<uint64_t>(size_, at + kLongestName) : at;
        append_string(text, at, end,
                      [this](uint64_t from, size_t count) { return fetch(from, count); });
        return text;
    }
    std::string string_at(uint64_t at) const {
        std::string text;
        string_at(at, text);
        return text;
    }

private:
    const uint8_t* fetch(uint64_t at, size_t count) const {
        if (at > size_ || count > size_ - at)
            reader_->fail("a field lies past the end of " + what_);
        // A read that fails throws.
        return block_.fetch(at, count, size_, [this](uint64_t from, uint8_t* data, size_t size) {
            reader_->read_exact(offset_ + from, data, size, what_);
            return true;
        });
    }

    const Reader* reader_;
    uint64_t offset_, size_;
    std::string what_;
    BlockCache block_;
};

Region Reader::read(uint64_t offset, uint64_t size, const std::string& what) const {
    check_range(offset, size, what);
    return Region(*this, offset, size, what);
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

// The fields of an ELF file's headers and tables in the layout of its class (32- or 64-bit),
// read through windows, so that a table the header declares huge costs no memory.
class ElfFile {
public:
    struct Section {
        uint32_t name = 0, type = 0;
        uint64_t flags = 0, address = 0, offset = 0, size = 0;
        uint32_t link = 0, info = 0;
        uint64_t entry_size = 0;
    };
    struct Segment {
        uint32_t type = 0, flags = 0;
        uint64_t offset = 0, address = 0, size = 0;  // size: the bytes in the file
    };
    struct Sym {
        uint32_t name = 0;
        uint8_t info = 0;
        uint16_t section = 0;
        uint64_t address = 0, size = 0;
    };

    explicit ElfFile(const Reader& reader)
        : reader_(reader), header_(reader.read(0, 16, "the identification bytes")) {
        check_identification();
        wide_ = header_.get<uint8_t>(4) == ELFCLASS64;
        header_ = reader.read(0, wide_ ? 64 : 52, "the ELF header");
        type_ = header_.get<uint16_t>(16);
        machine_ = header_.get<uint16_t>(18);
        const uint64_t phoff = word(header_, wide_ ? 32 : 28),
                       shoff = word(header_, wide_ ? 40 : 32);
        const size_t at = wide_ ? 54 : 42;
        const uint16_t phentsize = header_.get<uint16_t>(at), phnum = header_.get<uint16_t>(at + 2);
        const uint16_t shentsize = header_.get<uint16_t>(at + 4),
                       shnum = header_.get<uint16_t>(at + 6);
        const uint16_t shstrndx = header_.get<uint16_t>(at + 8);
        section_entry_ = shentsize;
        segment_entry_ = phentsize;
        if (shoff != 0) {
            sections_.emplace(
                table(shoff, shnum == 0 ? 1 : shnum, shentsize, wide_ ? 64 : 40, "section header"));
            // Past 0xFF00 sections (or program headers) the counts live in the first section.
            const Section first = section(0);
            section_count_ = shnum != 0 ? shnum : first.size;
            if (shnum == 0 && section_count_ != 0) {
                sections_.emplace(
                    table(shoff, section_count_, shentsize, wide_ ? 64 : 40, "section header"));
            }
            names_index_ = shstrndx == SHN_XINDEX ? first.link : shstrndx;
            segment_count_ = phnum == PN_XNUM ? first.info : phnum;
        } else {
            segment_count_ = phnum;
        }
        if (phoff == 0) segment_count_ = 0;
        if (segment_count_ != 0) {
            segments_.emplace(
                table(phoff, segment_count_, phentsize, wide_ ? 56 : 32, "program header"));
        }
        if (names_index_ != 0 && names_index_ < section_count_) {
            const Section names = section(names_index_);
            names_.emplace(reader.read(names.offset, names.size, "the section names"));
        }
    }

    bool wide() const { return wide_; }
    uint16_t type() const { return type_; }
    uint16_t machine() const { return machine_; }
    uint64_t section_count() const { return section_count_; }
    uint64_t segment_count() const { return segment_count_; }

    // One entry read at once: a table of millions is walked in a few times its reading.
    Section section(uint64_t index) const {
        const uint8_t* p = sections_->view(index * section_entry_, wide_ ? 64 : 40);
        Section s;
        s.name = Region::load<uint32_t>(p);
        s.type = Region::load<uint32_t>(p + 4);
        s.flags = word(p + 8);
        s.address = word(p + (wide_ ? 16 : 12));
        s.offset = word(p + (wide_ ? 24 : 16));
        s.size = word(p + (wide_ ? 32 : 20));
        s.link = Region::load<uint32_t>(p + (wide_ ? 40 : 24));
        s.info = Region::load<uint32_t>(p + (wide_ ? 44 : 28));
        s.entry_size = word(p + (wide_ ? 56 : 36));
        return s;
    }
    std::string section_name(const Section& s) const {
        return names_ ? names_->string_at(s.name) : std::string();
    }
    Segment segment(uint64_t index) const {
        const uint8_t* p = segments_->view(index * segment_entry_, wide_ ? 56 : 32);
        Segment s;
        s.type = Region::load<uint32_t>(p);
        s.flags = Region::load<uint32_t>(p + (wide_ ? 4 : 24));
        s.offset = word(p + (wide_ ? 8 : 4));
        s.address = word(p + (wide_ ? 16 : 8));
        s.size = word(p + (wide_ ? 32 : 16));
        return s;
    }
    uint64_t symbol_size() const { return wide_ ? 24 : 16; }
    Sym symbol(const Region& table, uint64_t index) const {
        const uint8_t* p = table.view(index * symbol_size(), symbol_size());
        Sym s;
        s.name = Region::load<uint32_t>(p);
        s.info = p[wide_ ? 4 : 12];
        s.section = Region::load<uint16_t>(p + (wide_ ? 6 : 14));
        s.address = word(p + (wide_ ? 8 : 4));
        s.size = word(p + (wide_ ? 16 : 8));
        return s;
    }
    // A field of the class's word size (addresses, offsets, sizes).
    uint64_t word(const Region& region, uint64_t at) const {
        return word(region.view(at, wide_ ? 8 : 4));
    }
    uint64_t word(const uint8_t* p) const {
        return wide_ ? Region::load<uint64_t>(p) : Region::load<uint32_t>(p);
    }

private:
    // The identification bytes, which say how to read the rest.
    void check_identification() const {
        const uint8_t kind = header_.get<uint8_t>(4), order = header_.get<uint8_t>(5),
                      version = header_.get<uint8_t>(6);
        if (kind != ELFCLASS32 && kind != ELFCLASS64) {
            reader_.fail("unknown class " + std::to_string(kind) +
                         " in the identification bytes (1 is 32-bit, 2 is 64-bit)");
        }
        if (order != ELFDATA2LSB) {
            reader_.fail(order == ELFDATA2MSB
                             ? std::string("big-endian, but x86 code is little-endian")
                             : "unknown byte order " + std::to_string(order) +
                                   " in the identification bytes");
        }
        if (version != EV_CURRENT) {
            reader_.fail("unknown version " + std::to_string(version) +
                         " in the identification bytes");
        }
    }
    // A table of count entries of `entry` bytes (at least `least`), checked against the file.
    Region table(uint64_t offset, uint64_t count, uint16_t entry, size_t least,
                 const std::string& what) const {
        if (entry < least) {
            reader_.fail(what + "s of " + std::to_string(entry) + " bytes, fewer than the " +
                         std::to_string(least) + " of one");
        }
        if (count > reader_.file_size() / entry) {
            reader_.fail(std::to_string(count) + " " + what + "s cannot fit in the file");
        }
        return reader_.read(offset, count * entry, "the " + what + " table");
    }

    const Reader& reader_;
    Region header_;
    bool wide_ = false;
    uint16_t type_ = 0, machine_ = 0;
    uint64_t section_count_ = 0, segment_count_ = 0, names_index_ = 0;
    uint64_t section_entry_ = 0, segment_entry_ = 0;
    std::optional<Region> sections_, segments_, names_;
};

// The symbols of a symbol table section and their names (the section its link names).
struct ElfSymbolTable {
    Region symbols, names;
    uint64_t count;
};

ElfSymbolTable symbol_table(const Reader& reader, const ElfFile& elf, uint64_t index,
                            const char* what) {
    const ElfFile::Section table = elf.section(index);
    if (table.link == 0 || table.link >= elf.section_count()) {
        reader.fail("the names of " + std::string(what) + " are in section " +
                    std::to_string(table.link) + ", not one of the " +
                    std::to_string(elf.section_count()) + " sections");
    }
    const ElfFile::Section names = elf.section(table.link);
    return {reader.read(table.offset, table.size, what),
            reader.read(names.offset, names.size, std::string(what) + "'s names"),
            table.size / elf.symbol_size()};
}

// Names the entries of the procedure linkage table sections ("puts@plt"): each entry jumps
// through a slot of the global offset table that a jump-slot or GOT relocation names.
void add_plt_names(const Reader& reader, const ElfFile& elf, uint64_t dynamic_index,
                   ObjectImage& image) {
    constexpr uint32_t kGlobalData = 6, kJumpSlot = 7;  // the same numbers for i386 and x86-64
    const ElfSymbolTable dynamic = symbol_table(reader, elf, dynamic_index, "the dynamic symbols");
    std::vector<std::pair<uint64_t, std::string>> slots;
    uint64_t got_base = 0;
    for (uint64_t index = 1; index < elf.section_count(); ++index) {
        const ElfFile::Section s = elf.section(index);
        if (elf.section_name(s) == ".got.plt") got_base = s.address;
        const bool rela = s.type == SHT_RELA;
        if ((!rela && s.type != SHT_REL) || s.link != dynamic_index) continue;
        const uint64_t least = (elf.wide() ? 8 : 4) * (rela ? 3 : 2);
        if (s.entry_size < least) continue;
        Region entries = reader.read(s.offset, s.size, "relocation section " + elf.section_name(s));
        for (uint64_t at = 0; at + s.entry_size <= entries.size(); at += s.entry_size) {
            const uint64_t offset = elf.word(entries, at);
            const uint64_t info = elf.word(entries, at + (elf.wide() ? 8 : 4));
            const uint32_t type = static_cast<uint32_t>(elf.wide() ? info : info & 0xFF);
            const uint64_t symbol = elf.wide() ? info >> 32 : info >> 8;
            if ((type != kJumpSlot && type != kGlobalData) || symbol >= dynamic.count) continue;
            std::string target = dynamic.names.string_at(elf.symbol(dynamic.symbols, symbol).name);
            if (!target.empty()) slots.emplace_back(offset, std::move(target));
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
        for (uint64_t i = 0; i + 6 <= bytes.size(); ++i) {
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
            image.symbols.add(start, entry, found->second + "@plt");
            named_entry = start;
        }
    }
}

// The file offset of a virtual address inside the bytes of a loaded segment.
std::optional<uint64_t> file_offset_of(const std::vector<ElfFile::Segment>& loads,
                                       uint64_t address) {
    for (const ElfFile::Segment& load : loads) {
        if (address >= load.address && address - load.address < load.size) {
            return load.offset + (address - load.address);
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

// Whether addresses lie in one of the code sections: their ranges merged and sorted once, then
// one binary search per address, so that many segments and many symbols cost their sum.
class CodeRanges {
public:
    explicit CodeRanges(const std::vector<CodeSection>& sections) {
        for (const CodeSection& s : sections) {
            const uint64_t end = s.size > UINT64_MAX - s.address ? UINT64_MAX : s.address + s.size;
            ranges_.emplace_back(s.address, end);
        }
        std::sort(ranges_.begin(), ranges_.end());
        std::vector<std::pair<uint64_t, uint64_t>> merged;
        for (const auto& range : ranges_) {
            if (!merged.empty() && range.first <= merged.back().second) {
                merged.back().second = std::max(merged.back().second, range.second);
            } else {
                merged.push_back(range);
            }
        }
        ranges_ = std::move(merged);
    }
    bool contains(uint64_t address) const {
        auto after =
            std::upper_bound(ranges_.begin(), ranges_.end(), std::make_pair(address, UINT64_MAX));
        return after != ranges_.begin() && address < (after - 1)->second;
    }

private:
    std::vector<std::pair<uint64_t, uint64_t>> ranges_;  // [start, end), disjoint, sorted
};

// The dynamic symbols of a file read from its program headers: the dynamic segment names the
// symbol and string tables by address, and the hash table (DT_HASH or DT_GNU_HASH) their count.
void add_dynamic_symbols(const Reader& reader, const ElfFile& elf,
                         const std::vector<ElfFile::Segment>& loads,
                         const ElfFile::Segment& dynamic, ObjectImage& image) {
    constexpr uint64_t kGnuHash = 0x6FFFFEF5;
    Region entries = reader.read(dynamic.offset, dynamic.size, "the dynamic segment");
    const uint64_t entry = elf.wide() ? 16 : 8;
    std::optional<uint64_t> symtab, strtab, string_size, hash, gnu_hash;
    for (uint64_t at = 0; at + entry <= entries.size(); at += entry) {
        const uint64_t tag = elf.word(entries, at), value = elf.word(entries, at + entry / 2);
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
    uint64_t count = 0;
    if (std::optional<uint64_t> at = hash ? file_offset_of(loads, *hash) : std::nullopt) {
        count = reader.read(*at, 8, "the symbol hash table").get<uint32_t>(4);
    } else if (std::optional<uint64_t> gnu =
                   gnu_hash ? file_offset_of(loads, *gnu_hash) : std::nullopt) {
        count = gnu_hash_count(reader, elf.wide(), *gnu);
    } else if (*strtab > *symtab) {
        count = (*strtab - *symtab) / elf.symbol_size();  // the string table follows the symbols
    }
    if (count > reader.file_size() / elf.symbol_size()) {
        reader.fail(std::to_string(count) + " dynamic symbols cannot fit in the file");
    }
    Region symbols = reader.read(*symbols_at, count * elf.symbol_size(), "the dynamic symbols");
    Region strings = reader.read(*strings_at, *string_size, "the dynamic symbol names");
    const CodeRanges code(image.sections);
    std::string text;
    for (uint64_t i = 0; i < count; ++i) {
        const ElfFile::Sym sym = elf.symbol(symbols, i);
        const int type = ELF64_ST_TYPE(sym.info);
        if ((type != STT_FUNC && type != STT_NOTYPE) || sym.section == SHN_UNDEF) continue;
        if (!code.contains(sym.address)) continue;
        const std::string_view name = strings.string_at(sym.name, text);
        if (!name.empty() && name[0] != '$') image.symbols.add(sym.address, sym.size, name);
    }
}

// A file without section headers (or none for code), as packers and stripped malware leave it:
// its executable loaded segments are the code, named "PT_LOAD#N" after their program header,
// with the dynamic symbols when there are some.
void load_segments(const Reader& reader, const ElfFile& elf, ObjectImage& image) {
    std::vector<ElfFile::Segment> loads;
    std::optional<ElfFile::Segment> dynamic;
    for (uint64_t i = 0; i < elf.segment_count(); ++i) {
        const ElfFile::Segment segment = elf.segment(i);
        if (segment.type == PT_DYNAMIC) dynamic = segment;
        if (segment.type != PT_LOAD) continue;
        // Only the loaded segments are kept: at most one per 32 or 56 bytes of a real table.
        loads.push_back(segment);
        if ((segment.flags & PF_X) == 0 || segment.size == 0) continue;
        const std::string name = "PT_LOAD#" + std::to_string(i);
        reader.check_range(segment.offset, segment.size, "segment " + name);
        image.sections.push_back({name, segment.offset, segment.size, segment.address});
    }
    if (dynamic && !image.sections.empty()) {
        add_dynamic_symbols(reader, elf, loads, *dynamic, image);
    }
}

ObjectImage load_elf(const ObjectBytes& file, uint64_t base32, uint64_t base64) {
    Reader reader(file, "ELF");
    const ElfFile elf(reader);
    ObjectImage image;
    image.symbols.limit_names(names_budget(file));
    image.format = "ELF";
    if (elf.machine() == EM_386) {
        image.mode64 = false;
    } else if (elf.machine() == EM_X86_64) {
        image.mode64 = true;
        image.arch = "x86_64";
    } else {
        foreign_machine(file, "ELF", elf.machine());
    }

    // Executable sections, by section index so that symbols can find theirs.
    std::vector<uint64_t> code_index;
    uint64_t symbols = 0, dynamic_symbols = 0;
    for (uint64_t index = 1; index < elf.section_count(); ++index) {
        const ElfFile::Section s = elf.section(index);
        if (s.type == SHT_SYMTAB && symbols == 0) symbols = index;
        if (s.type == SHT_DYNSYM && dynamic_symbols == 0) dynamic_symbols = index;
        if (s.type != SHT_PROGBITS || (s.flags & SHF_EXECINSTR) == 0 || s.size == 0) continue;
        std::string name = elf.section_name(s);
        if (name.empty()) name = "?";
        reader.check_range(s.offset, s.size, "section " + name);
        image.sections.push_back({name, s.offset, s.size, s.address});
        code_index.push_back(index);
    }
    if (image.sections.empty() && elf.type() != ET_REL && elf.segment_count() != 0) {
        load_segments(reader, elf, image);
        return image;
    }
    // A relocatable file gets placed addresses; a linked one keeps its own, 0 included.
    std::vector<uint64_t> starts;
    const bool placed = elf.type() == ET_REL;
    if (placed) place(image.sections, starts, image.mode64 ? base64 : base32);
    image.placed = placed;

    if (dynamic_symbols != 0) add_plt_names(reader, elf, dynamic_symbols, image);

    // The symbol table, else (a stripped system executable) the dynamic symbols.
    const uint64_t table = symbols != 0 ? symbols : dynamic_symbols;
    if (table == 0) return image;
    const ElfSymbolTable list = symbol_table(reader, elf, table, "the symbol table");
    std::string text;
    for (uint64_t i = 0; i < list.count; ++i) {
        const ElfFile::Sym sym = elf.symbol(list.symbols, i);
        const int type = ELF64_ST_TYPE(sym.info);
        if (type != STT_FUNC && type != STT_NOTYPE) continue;
        const ptrdiff_t where = index_of(code_index, uint64_t{sym.section});
        if (sym.section == SHN_UNDEF || where < 0) continue;
        const std::string_view name = list.names.string_at(sym.name, text);
        if (name.empty() || name[0] == '$') continue;
        uint64_t address = sym.address;
        if (placed) address += starts[static_cast<size_t>(where)];
        image.symbols.add(address, sym.size, name);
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
    result.symbols.limit_names(names_budget(file));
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
    std::string text;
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
        // A name of up to 8 bytes in the entry, else in the string table.
        std::string_view name;
        if (symbols->get<uint32_t>(at) != 0) {
            text = symbols->name(at, 8);
            name = text;
        } else if (strings) {
            name = strings->string_at(symbols->get<uint32_t>(at + 4), text);
        }
        if (name.empty() || name[0] == '.') continue;
        result.symbols.add(section_rva[static_cast<size_t>(where)] + value, 0, name);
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
// Two flag bits, for sections of pure instructions and for those with some instructions; either
// one is enough to count as code.
constexpr uint32_t kInstructions = 0x80000000u | 0x400u;

ObjectImage load_mach_o(const Reader& reader, const ObjectBytes& file, uint32_t magic,
                        uint64_t base32, uint64_t base64) {
    const bool wide = magic == kMachMagic64;
    const size_t header_size = wide ? 32 : 28;
    Region header = reader.read(0, header_size, "the header");
    const uint32_t cpu = header.get<uint32_t>(4);
    ObjectImage image;
    image.symbols.limit_names(names_budget(file));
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
                // Zero-fill sections have no bytes in the file, whatever their attributes say.
                const uint32_t kind = flags & 0xFF;
                const bool zero_fill = kind == 0x1 || kind == 0xC || kind == 0x12;
                if ((flags & kInstructions) == 0 || bytes == 0 || zero_fill) continue;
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
        std::string text;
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
            const std::string_view name = strings.string_at(symbols.get<uint32_t>(sym), text);
            if (!name.empty()) image.symbols.add(address, 0, name);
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

// Sorts by address and leaves one symbol per address, as target_name expects. The first one wins
// unless it has no size and a later one does: sizes 0, 24 and 40 at the same address leave the one
// of 24. The stable sort makes the choice follow the earlier order.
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
    if (symbol.address == address) return std::string(symbol.name);
    if (address - symbol.address < symbol.size) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "+0x%llX",
                      static_cast<unsigned long long>(address - symbol.address));
        return std::string(symbol.name) + offset;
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

namespace {

// Runs use(reader, elf) on an ELF file read by the command's own reader; false when the file is
// not a sound one (use's own result otherwise).
template <typename Use>
bool with_elf(const InputFile& input, const Use& use) {
    if (!input.seekable()) return false;
    try {
        const ObjectBytes bytes(input);
        const Reader reader(bytes, "ELF");
        const ElfFile elf(reader);
        return use(reader, elf);
    } catch (const UsageError&) {
        return false;
    }
}

}  // namespace

bool for_each_elf_section(const InputFile& input,
                          const std::function<bool(uint64_t, const ElfSectionHeader&)>& visit) {
    return with_elf(input, [&](const Reader&, const ElfFile& elf) {
        for (uint64_t i = 0; i < elf.section_count(); ++i) {
            const ElfFile::Section s = elf.section(i);
            if (!visit(elf.section_count(),
                       {i, elf.section_name(s), s.type, s.flags, s.address, s.offset, s.size})) {
                return false;
            }
        }
        return true;
    });
}

bool for_each_elf_symbol(const InputFile& input, uint32_t type,
                         const std::function<void(const ElfSymbol&)>& visit) {
    return with_elf(input, [&](const Reader& reader, const ElfFile& elf) {
        for (uint64_t i = 0; i < elf.section_count(); ++i) {
            if (elf.section(i).type != type) continue;
            const ElfSymbolTable list = symbol_table(reader, elf, i, "the symbol table");
            std::string name;
            for (uint64_t k = 0; k < list.count; ++k) {
                const ElfFile::Sym sym = elf.symbol(list.symbols, k);
                const std::string_view text =
                    sym.name < list.names.size() ? list.names.string_at(sym.name, name) : "";
                visit({text, sym.info, sym.section, sym.address, sym.size});
            }
            return true;
        }
        return false;
    });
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
