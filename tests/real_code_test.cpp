// Sweeps real machine code, assembled from the fixtures by GNU as or compiled from them by gcc,
// and compares every instruction's text with the expected listing.
//
// An assembly fixture is tests/fixtures/NAME_32.s or NAME_64.s (the suffix selects the mode). The
// expected MASM text of each instruction is either a "# => text" comment on its source line, or,
// when NAME_32.expected or NAME_64.expected exists, one line of that file per instruction.
//
// A C fixture is tests/fixtures/NAME.c with a "cflags: ..." line, compiled for each mode that has
// a listing NAME_32.expected or NAME_64.expected, without alignment padding so that every byte of
// .text is an instruction of the listing.
//
// The sweep starts at 0x401000 (32-bit) or 0x140001000 (64-bit); a desynchronised length shows
// up as wrong texts after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "decode_helpers.h"
#include "peer_disassembler.h"

namespace {

namespace fs = std::filesystem;
using vorlane_test::DecodeInput;

struct Fixture {
    fs::path source;
    bool is_64bit;
    fs::path listing;  // empty: the listing is in the source's "# => " comments
    std::string name;
};

void PrintTo(const Fixture& fixture, std::ostream* os) { *os << fixture.name; }

std::vector<Fixture> find_fixtures() {
    std::vector<Fixture> out;
    fs::path dir = fs::path(VORLANE_SOURCE_DIR) / "tests" / "fixtures";
    if (!fs::exists(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const fs::path& path = entry.path();
        std::string name = path.filename().string();
        std::string stem = path.stem().string();
        if (path.extension() == ".s" && (name.ends_with("_32.s") || name.ends_with("_64.s"))) {
            fs::path listing = path;
            listing.replace_extension(".expected");
            if (!fs::exists(listing)) listing.clear();
            out.push_back({path, name.ends_with("_64.s"), listing, stem});
        }
        if (path.extension() == ".c") {
            for (bool is_64bit : {false, true}) {
                std::string mode_stem = stem + (is_64bit ? "_64" : "_32");
                fs::path listing = dir / (mode_stem + ".expected");
                if (fs::exists(listing)) out.push_back({path, is_64bit, listing, mode_stem});
            }
        }
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return out;
}

std::vector<std::string> expected_texts(const Fixture& fixture) {
    std::vector<std::string> out;
    const bool from_comments = fixture.listing.empty();
    std::ifstream in(from_comments ? fixture.source : fixture.listing);
    for (std::string line; std::getline(in, line);) {
        if (from_comments) {
            size_t mark = line.find("# => ");
            if (mark == std::string::npos) continue;
            line = line.substr(mark + 5);
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        out.push_back(line);
    }
    return out;
}

std::string fixture_cflags(const fs::path& source) {
    std::optional<std::string> flags = vorlane_test::peer::fixture_cflags(source);
    if (!flags) ADD_FAILURE() << source << " has no cflags: line";
    return flags.value_or("");
}

// The command that turns the fixture into an object file.
std::string build_command(const Fixture& fixture, const fs::path& object) {
    std::string command;
    if (fixture.source.extension() == ".s") {
        command = fixture.is_64bit ? "as --64" : "as --32";
    } else {
        command = fixture.is_64bit ? "gcc -c -m64" : "gcc -c -m32";
        command += fixture_cflags(fixture.source);
        command +=
            " -fno-pic -fno-asynchronous-unwind-tables -fcf-protection=none"
            " -falign-functions=1 -falign-jumps=1 -falign-loops=1 -falign-labels=1";
    }
    command += " -o '";
    command += object.string();
    command += "' '";
    command += fixture.source.string();
    command += "'";
    return command;
}

// Assembles or compiles the fixture and returns its .text section as raw bytes.
std::vector<uint8_t> assemble(const Fixture& fixture) {
    fs::path dir = fs::temp_directory_path() /
                   ("vorlane_fixture_" + std::to_string(::getpid()) + "_" + fixture.name);
    fs::create_directories(dir);
    fs::path object = dir / "code.o", binary = dir / "code.bin";
    std::string command = build_command(fixture, object) + " && objcopy -O binary -j .text '" +
                          object.string() + "' '" + binary.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(binary, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    return bytes;
}

class RealCode : public ::testing::TestWithParam<Fixture> {};

TEST_P(RealCode, SweepMatchesListing) {
    const Fixture& fixture = GetParam();
    std::vector<uint8_t> code = assemble(fixture);
    std::vector<std::string> expected = expected_texts(fixture);
    ASSERT_FALSE(code.empty());
    ASSERT_FALSE(expected.empty());

    uint64_t origin = fixture.is_64bit ? 0x140001000 : 0x401000;
    size_t offset = 0, index = 0;
    while (offset < code.size() && index < expected.size()) {
        std::vector<uint8_t> rest(code.begin() + static_cast<long>(offset), code.end());
        auto d = vorlane_test::decode(
            DecodeInput{rest, fixture.is_64bit ? 64u : 32u, SYNTAX_MASM, origin + offset});
        size_t length = d.result > 0 ? static_cast<size_t>(d.result) : 1;
        length = std::min(length, rest.size());
        EXPECT_EQ(d.text(), expected[index])
            << "instruction " << index + 1 << " at +" << offset << ": "
            << vorlane_test::spaced_hex(rest.data(), length);
        EXPECT_GT(d.result, 0) << "instruction " << index + 1;
        offset += length;
        ++index;
    }
    EXPECT_EQ(offset, code.size()) << "listing has fewer instructions than the code";
    EXPECT_EQ(index, expected.size()) << "code has fewer instructions than the listing";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealCode, ::testing::ValuesIn(find_fixtures()),
                         [](const auto& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealCode);

}  // namespace
