#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "options.h"
#include "printable.h"

namespace vorlane_tool {

namespace {

// Large enough that reading costs little next to decoding, small enough to keep memory flat.
constexpr size_t kChunk = size_t{1} << 20;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string display_name(const std::string& path) {
    return path == "-" ? std::string("standard input") : "'" + path + "'";
}

std::vector<uint8_t> parse_hex(std::string_view text) {
    std::vector<uint8_t> bytes;
    size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        size_t group_end = i;
        while (group_end < text.size() && !is_blank(text[group_end])) ++group_end;
        std::string_view group = text.substr(i, group_end - i);
        for (size_t k = 0; k < group.size(); ++k) {
            if (hex_digit(group[k]) < 0) {
                throw UsageError("malformed hex '" + shortened(text) + "': '" +
                                 std::string(1, group[k]) + "' at offset " + std::to_string(i + k) +
                                 " is not a hex digit");
            }
        }
        if (group.size() % 2 != 0) {
            throw UsageError("malformed hex '" + shortened(text) + "': '" + shortened(group) +
                             "' at offset " + std::to_string(i) + " has an odd number of digits");
        }
        for (size_t k = 0; k < group.size(); k += 2) {
            bytes.push_back(
                static_cast<uint8_t>(hex_digit(group[k]) * 16 + hex_digit(group[k + 1])));
        }
        i = group_end;
    }
    return bytes;
}

InputFile::InputFile(const std::string& path) : path_(path) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw UsageError("cannot read " + name() + ": " + std::strerror(errno));
        owned_ = true;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        throw UsageError("cannot read " + name() + ": " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        throw UsageError("cannot read " + name() + ": " + std::strerror(EISDIR));
    }
    // Standard input is read as a stream even when it is a file: its offset is the caller's.
    if (S_ISREG(info.st_mode) && owned_) {
        seekable_ = true;
        size_ = static_cast<uint64_t>(info.st_size);
        stored_size_ = static_cast<uint64_t>(info.st_blocks) * 512;
    }
}

InputFile::~InputFile() {
    if (owned_) ::close(fd_);
}

size_t InputFile::read(uint64_t offset, uint8_t* data, size_t size) const {
    for (;;) {
        // pread leaves the descriptor's own position alone, so streams over different regions of
        // one file don't disturb each other. The other branch ignores offset.
        ssize_t got = seekable_ ? ::pread(fd_, data, size, static_cast<off_t>(offset))
                                : ::read(fd_, data, size);
        if (got >= 0) return static_cast<size_t>(got);
        // A signal that interrupts the call before any data arrives is no failure; the read is
        // tried again.
        if (errno != EINTR) throw RunError("cannot read " + name() + ": " + std::strerror(errno));
    }
}

// Loops because one read may return fewer bytes than asked for. A size of 0 succeeds without
// reading.
bool InputFile::read_exact(uint64_t offset, uint8_t* data, size_t size) const {
    while (size > 0) {
        size_t got = read(offset, data, size);
        if (got == 0) return false;
        offset += got;
        data += got;
        size -= got;
    }
    return true;
}

ByteStream::ByteStream(const InputFile& file, uint64_t offset, std::optional<uint64_t> length)
    : file_(&file), file_offset_(offset), length_(length) {
    if (!length_.has_value() && file.size().has_value()) {
        length_ = *file.size() > offset ? *file.size() - offset : 0;
    }
    // A small region (one of many sections) needs no more than its own size.
    buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, length_.value_or(kChunk))));
}

// The bytes are viewed, not copied, so they must outlive the stream.
ByteStream::ByteStream(std::span<const uint8_t> bytes)
    : length_(bytes.size()), memory_(bytes), end_(bytes.size()), ended_(true) {}

// The span points into the buffer, and the next call may move those bytes, so use it before
// calling again. at_least must not exceed kChunk, the buffer's fixed size.
std::span<const uint8_t> ByteStream::window(size_t at_least) {
    if (file_ == nullptr) return memory_.subspan(begin_, end_ - begin_);
    while (end_ - begin_ < at_least && !ended_) {
        // Keep the unconsumed tail and read behind it.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        size_t room = buffer_.size() - end_;
        // Never reads past the region: with a length of 10 and 6 bytes already read, at most 4
        // more are requested.
        if (length_.has_value())
            room = static_cast<size_t>(std::min<uint64_t>(room, *length_ - read_total_));
        if (room == 0) {
            ended_ = true;
            break;
        }
        if (!file_->seekable() && wait_callback_ != nullptr) wait_callback_(wait_context_);
        size_t got = file_->read(file_offset_, buffer_.data() + end_, room);
        if (got == 0) {
            // Bytes of the region are still due here, so a seekable file has lost some. For a
            // stream, 0 is the normal end.
            if (length_.has_value() && file_->seekable()) {
                throw RunError(file_->name() + " ended early: it shrank while being read");
            }
            ended_ = true;
            break;
        }
        end_ += got;
        file_offset_ += got;
        read_total_ += got;
    }
    return std::span<const uint8_t>(buffer_.data() + begin_, end_ - begin_);
}

// count must not exceed the size of the last window: begin_ may reach end_ but not pass it.
void ByteStream::consume(size_t count) {
    begin_ += count;
    position_ += count;
}

}  // namespace vorlane_tool
