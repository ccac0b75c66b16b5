// Runs the built vorlane command and other programs for the command's tests: a temporary
// directory per test, a program's exit status and output, and test inputs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tool_runner {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A directory of its own for each test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::path(testing::TempDir()) / "vorlane-tool-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path file(const std::string& name, const Bytes& contents) const {
        fs::path path = path_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(contents.data()),
                   static_cast<std::streamsize>(contents.size()));
        return path;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

struct Outcome {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs a program (looked up in PATH) with the given standard input; nullopt if it cannot start.
// stdin_path and stdout_path replace the input bytes and the captured output with files.
inline std::optional<Outcome> run_program(const std::vector<std::string>& argv,
                                          const Bytes& input = {}, const char* stdin_path = nullptr,
                                          const char* stdout_path = nullptr) {
    TempDir dir;
    fs::path in = stdin_path != nullptr ? fs::path(stdin_path) : dir.file("stdin", input),
             out = stdout_path != nullptr ? fs::path(stdout_path) : dir.path() / "stdout",
             err = dir.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid) return std::nullopt;
    Outcome run;
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    if (stdout_path == nullptr) run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

inline Outcome run_tool(std::vector<std::string> args, const Bytes& input = {}) {
    args.insert(args.begin(), VORLANE_TOOL_PATH);
    std::optional<Outcome> run = run_program(args, input);
    if (!run) throw std::runtime_error("cannot start " + std::string(VORLANE_TOOL_PATH));
    return *run;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string hex_of(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

// Deterministic filler bytes: exercises whatever the engine decodes without naming opcodes.
inline Bytes pseudo_random_bytes(size_t count, uint32_t seed) {
    Bytes bytes(count);
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

inline std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace tool_runner
