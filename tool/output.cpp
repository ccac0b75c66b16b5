/*
 * Drains the output buffer to standard output and draws a throttled progress line on standard
 * error. Buffered text reaches the descriptor only through a flush, so the last piece needs one
 * after the final append. Progress settles in its constructor whether it shows at all; finish()
 * then erases what a terminal still displays.
 */
#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "options.h"

namespace vorlane_tool {

namespace {

// Inputs smaller than this finish too soon for a progress line to help.
constexpr uint64_t kProgressThreshold = uint64_t{8} << 20;

[[noreturn]] void quit_on_closed_pipe() {
    // End as a filter does when its reader goes away: by the signal, without a message.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    // Reached only if the raised signal did not end the process, for instance while blocked; 141
    // is 128 plus SIGPIPE's 13.
    _exit(141);
}

}  // namespace

void Writer::flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        // write may take only part of the data, so the loop goes on from what was accepted.
        ssize_t wrote = ::write(STDOUT_FILENO, buffer_.data() + done, buffer_.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) quit_on_closed_pipe();
            throw RunError(std::string("cannot write the output: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(wrote);
    }
    buffer_.clear();
}

Progress::Progress(bool forced, bool json, std::optional<uint64_t> total) {
    terminal_ = isatty(STDERR_FILENO) != 0;
    struct stat out {};
    bool out_is_pipe = fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode);
    bool by_default = terminal_ && !json && !isatty(STDOUT_FILENO) && !out_is_pipe &&
                      total.value_or(0) >= kProgressThreshold;
    enabled_ = forced || by_default;
    // 0 stands for an unknown total and selects the short line without percentage or time left.
    total_ = total.value_or(0);
    start_ = std::chrono::steady_clock::now();
    last_ = start_ - std::chrono::seconds(1);  // the first update shows at once
}

void Progress::update(uint64_t done) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char line[160];
    constexpr double kMB = 1e6;
    if (total_ != 0) {
        // The min keeps the unsigned subtraction from wrapping if done passes the total. With 12
        // of 50 MB done at 2 MB/s, 19 seconds are left: "0:19".
        double left = rate > 0 ? static_cast<double>(total_ - std::min(done, total_)) / rate : 0;
        std::snprintf(line, sizeof line, "vorlane: %.1f of %.1f MB (%d%%), %.1f MB/s, %d:%02d left",
                      done / kMB, total_ / kMB, static_cast<int>(100.0 * done / total_), rate / kMB,
                      static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    } else {
        std::snprintf(line, sizeof line, "vorlane: %.1f MB, %.1f MB/s", done / kMB, rate / kMB);
    }
    // A terminal line is redrawn in place; elsewhere each update is a line of its own.
    std::fprintf(stderr, terminal_ ? "\r%s\033[K" : "%s\n", line);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::finish() {
    if (shown_ && terminal_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
}

}  // namespace vorlane_tool
