// A range of a file read through one cached block, for the readers of its tables: a table that
// the header declares larger than the bytes the file holds in earnest (a sparse file) costs no
// more memory than the block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorlane_tool {

// The most bytes of a table held at once.
constexpr size_t kBlock = size_t{1} << 16;

// The little-endian value of the sizeof(T) bytes at `bytes`.
template <typename T>
T load_little(const uint8_t* bytes) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
    }
    return value;
}

// The cached block of a range of `size` bytes.
class BlockCache {
public:
    // The `count` bytes at `at` (at + count within the range, count at most a few hundred),
    // valid until the next fetch; `read(at, data, count)` reads the range's bytes and says
    // whether it could (null when not).
    template <typename Read>
    const uint8_t* fetch(uint64_t at, size_t count, uint64_t size, const Read& read) const {
        if (at < block_at_ || at - block_at_ + count > block_.size()) {
            block_.resize(
                std::max(count, static_cast<size_t>(std::min<uint64_t>(kBlock, size - at))));
            block_at_ = at;
            if (!read(at, block_.data(), block_.size())) {
                block_.clear();
                return nullptr;
            }
        }
        return block_.data() + (at - block_at_);
    }

private:
    mutable std::vector<uint8_t> block_;
    mutable uint64_t block_at_ = 0;
};

// Appends to `text` the zero-terminated string at `at`, of at most `end - at` bytes, read in
// pieces through `fetch(at, count)` (null: the bytes cannot be read, and the string ends).
template <typename Fetch>
void append_string(std::string& text, uint64_t at, uint64_t end, const Fetch& fetch) {
    while (at < end) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(end - at, 256));
        const uint8_t* bytes = fetch(at, piece);
        if (bytes == nullptr) return;
        const char* start = reinterpret_cast<const char*>(bytes);
        const size_t length = strnlen(start, piece);
        text.append(start, length);
        if (length < piece) return;
        at += piece;
    }
}

}  // namespace vorlane_tool
