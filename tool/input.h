// Getting the bytes to disassemble: hex text from the command line, or a file or standard input
// read in chunks, so that memory use does not grow with the input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane_tool {

// Parses hex pairs, separated by whitespace or not ("83 44 88" or "834488"), any case.
// Each whitespace-separated group must hold an even number of digits. Throws UsageError.
std::vector<uint8_t> parse_hex(std::string_view text);

// "'name'", or "standard input" for "-".
std::string display_name(const std::string& path);

// An open input: a file, or standard input for "-". Throws UsageError when it cannot be opened.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& path() const { return path_; }
    std::string name() const { return display_name(path_); }
    int descriptor() const { return fd_; }
    // A regular file can be read at any offset; its size is known.
    bool seekable() const { return seekable_; }
    std::optional<uint64_t> size() const { return size_; }
    // The bytes the file takes on disk (fewer than its size when it is sparse); 0 for a stream.
    uint64_t stored_size() const { return stored_size_; }
    // Reads up to size bytes at offset (a seekable file) or the next bytes (a stream); returns
    // how many, 0 at the end. Throws RunError on a read error.
    size_t read(uint64_t offset, uint8_t* data, size_t size) const;
    // Reads exactly size bytes at offset of a seekable file; false when the file is shorter.
    bool read_exact(uint64_t offset, uint8_t* data, size_t size) const;

private:
    std::string path_;
    int fd_ = -1;
    bool owned_ = false;
    bool seekable_ = false;
    std::optional<uint64_t> size_;
    uint64_t stored_size_ = 0;
};

// Bytes from an input, a chunk at a time: a region of a seekable file, or a stream to its end,
// or bytes already in memory. window(n) holds at least n bytes unless the input ends first.
class ByteStream {
public:
    // The region [offset, offset + length) of the file; no length: up to the end of the input.
    ByteStream(const InputFile& file, uint64_t offset, std::optional<uint64_t> length);
    explicit ByteStream(std::span<const uint8_t> bytes);

    std::span<const uint8_t> window(size_t at_least);
    void consume(size_t count);
    // Bytes consumed so far.
    uint64_t position() const { return position_; }
    // The region's length when known.
    std::optional<uint64_t> length() const { return length_; }
    // Called before a read that may wait for a stream, so that output written so far is seen.
    void on_wait(void (*callback)(void*), void* context) {
        wait_callback_ = callback;
        wait_context_ = context;
    }

private:
    const InputFile* file_ = nullptr;
    uint64_t file_offset_ = 0;  // where the next read starts
    std::optional<uint64_t> length_;
    std::vector<uint8_t> buffer_;
    std::span<const uint8_t> memory_;  // bytes already in memory, when there is no file
    size_t begin_ = 0, end_ = 0;       // the unconsumed bytes in buffer_
    uint64_t position_ = 0;
    uint64_t read_total_ = 0;
    bool ended_ = false;
    void (*wait_callback_)(void*) = nullptr;
    void* wait_context_ = nullptr;
};

}  // namespace vorlane_tool
