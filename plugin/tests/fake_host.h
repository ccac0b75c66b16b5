// A host for the plug-in's core: an image of host code and variables at a 32-bit base, a
// debuggee's memory, a log, a settings file and a record of every protection change, write and
// repaint.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugin.h"

namespace marlowick_test {

using marlowick::DisasmCall;
using marlowick::HostServices;

// One record type serves three lists; flushes have no protection value and store 0. The comparison
// operator lets tests compare whole records.
struct ProtectionChange {
    uint32_t address;
    uint32_t size;
    uint32_t protection;  // previous (make_writable) or restored (restore_protection)
    bool operator==(const ProtectionChange&) const = default;
};

// The host services are plain function pointers without a context argument, so they reach the fake
// through the static current_. Only one FakeHost should therefore exist at a time: a second one
// takes over the calls, and destroying either leaves current_ null. Tests set the public fields to
// steer the host's answers and read the recorded lists afterwards.
class FakeHost {
public:
    static constexpr uint32_t BASE = 0x00400000;
    static constexpr uint32_t PROCESS = 0x1C4;

    FakeHost() { current_ = this; }
    ~FakeHost() { current_ = nullptr; }

    // Host image bytes at BASE; variables are words inside it.
    std::vector<uint8_t> image = std::vector<uint8_t>(0x2000, 0xCC);
    // This is a view into `image`, not a copy: later set_word calls show through it, and resizing
    // the vector makes it invalid.
    marlowick::HostImage window() const {
        return {image.data(), BASE, static_cast<uint32_t>(image.size())};
    }
    void set_word(uint32_t address, uint32_t value) {
        // memcpy is used because host variables need not be aligned. An address below BASE wraps
        // to a huge index, which at() rejects with an exception, as it does one beyond the image.
        std::memcpy(&image.at(address - BASE), &value, sizeof value);
    }
    uint32_t word(uint32_t address) const {
        uint32_t value;
        std::memcpy(&value, &image.at(address - BASE), sizeof value);
        return value;
    }

    // The debuggee: `memory` at `memory_base`; reads past its end are short.
    uint32_t memory_base = 0x10000000;
    std::vector<uint8_t> memory;
    bool memory_readable = true;

    // The host's disassembler writes these into the result record and returns `host_length`.
    std::string host_dump = "8B45 08";
    std::string host_text = "host text";
    int32_t host_length = 3;
    // Each call is copied as it arrives, but its result pointer still leads to the caller's
    // buffer.
    std::vector<DisasmCall> disasm_calls;

    std::vector<std::string> log;
    std::optional<std::string> settings_file;
    std::vector<ProtectionChange> made_writable;
    std::vector<ProtectionChange> restored;
    std::vector<ProtectionChange> flushed;
    bool protection_refused_at_any = false;
    // Counts only while protection_refused_at_any is set; then make_writable fails for exactly
    // this address.
    uint32_t protection_refused_at = 0;
    std::vector<uint32_t> repaints;

    // The protection that make_writable reports for a site: differs from site to site.
    static uint32_t protection_of(uint32_t address) { return 0x20 + (address & 0xFF); }

    HostServices services() const {
        return {.log = log_line,
                .disasm = disasm,
                .read_debuggee = read_debuggee,
                .read_word = read_word,
                .write_word = write_word,
                .make_writable = make_writable,
                .restore_protection = restore_protection,
                .flush_code = flush_code,
                .repaint = repaint,
                .read_settings = read_settings,
                .write_settings = write_settings};
    }

private:
    static inline FakeHost* current_ = nullptr;

    static void log_line(const char* text) { current_->log.emplace_back(text); }
    static int32_t disasm(const DisasmCall* call) {
        current_->disasm_calls.push_back(*call);
        // The caller's result buffer must have room for both strings at their offsets.
        std::strcpy(call->result + marlowick::HOST_DUMP_OFFSET, current_->host_dump.c_str());
        std::strcpy(call->result + marlowick::HOST_TEXT_OFFSET, current_->host_text.c_str());
        return current_->host_length;
    }
    static uint32_t read_debuggee(uint32_t process, uint32_t address, uint8_t* buffer,
                                  uint32_t size) {
        FakeHost& host = *current_;
        // The test against the base comes before the subtraction, which would otherwise wrap. An
        // address exactly at the end of the memory already counts as unreadable.
        if (process != PROCESS || !host.memory_readable || address < host.memory_base ||
            address - host.memory_base >= host.memory.size()) {
            return 0;
        }
        const size_t offset = address - host.memory_base;
        // With 10 bytes of memory, a read of 16 at offset 8 copies 2 and returns 2.
        const size_t count = std::min<size_t>(size, host.memory.size() - offset);
        std::memcpy(buffer, host.memory.data() + offset, count);
        return static_cast<uint32_t>(count);
    }
    static uint32_t read_word(uint32_t address) { return current_->word(address); }
    static void write_word(uint32_t address, uint32_t value) { current_->set_word(address, value); }
    static bool make_writable(uint32_t address, uint32_t size, uint32_t* previous) {
        FakeHost& host = *current_;
        // A refusal leaves no record and does not set `previous`, so made_writable lists only the
        // changes that were granted.
        if (host.protection_refused_at_any && host.protection_refused_at == address) {
            return false;
        }
        host.made_writable.push_back({address, size, protection_of(address)});
        *previous = protection_of(address);
        return true;
    }
    static void restore_protection(uint32_t address, uint32_t size, uint32_t previous) {
        current_->restored.push_back({address, size, previous});
    }
    static void flush_code(uint32_t address, uint32_t size) {
        current_->flushed.push_back({address, size, 0});
    }
    static void repaint(uint32_t window) { current_->repaints.push_back(window); }
    static int32_t read_settings(char* buffer, int32_t size) {
        if (!current_->settings_file) {
            // Separates a missing file from an empty one, which returns 0.
            return -1;
        }
        const std::string& file = *current_->settings_file;
        // Never hands out more than the buffer holds, so of "12011" a four-byte read gets "1201".
        // No terminator is added.
        const int32_t count = std::min<int32_t>(size, static_cast<int32_t>(file.size()));
        std::memcpy(buffer, file.data(), static_cast<size_t>(count));
        return count;
    }
    static void write_settings(const char* data, int32_t size) {
        // Replaces the whole content, creating the file if there was none; tests use that to see
        // whether a save took place.
        current_->settings_file = std::string(data, static_cast<size_t>(size));
    }
};

// Joins the characters in the order of the settings file, so the result compares directly with
// file contents.
inline std::string settings_text(const marlowick::PluginSettings& settings) {
    return {settings.uppercase, settings.syntax, settings.prefixed_numbers, settings.mode};
}

}  // namespace marlowick_test
