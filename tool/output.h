// Standard output through a buffer, and a progress line on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vorlane_tool {

// Collects output and writes it to standard output in large pieces. A write error throws
// RunError; a reader that closed the pipe ends the process silently, as for other filters.
class Writer {
public:
    // The buffer to append to; call commit() after appending.
    std::string& buffer() { return buffer_; }
    void commit() {
        if (buffer_.size() >= kFlushSize) flush();
    }
    void flush();

private:
    static constexpr size_t kFlushSize = size_t{1} << 16;
    std::string buffer_;
};

// "vorlane: 12.0 of 50.0 MB (24%), 80 MB/s, 0:01 left", redrawn at most a few times a second.
class Progress {
public:
    // Shown when forced, or by default when standard error is a terminal, standard output is
    // neither a terminal nor a pipe, the output is text and total is known and large.
    Progress(bool forced, bool json, std::optional<uint64_t> total);
    void update(uint64_t done);
    void finish();

private:
    bool enabled_ = false;
    bool terminal_ = false;
    uint64_t total_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
    bool shown_ = false;
};

}  // namespace vorlane_tool
