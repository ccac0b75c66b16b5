// Sweeps real machine code, assembled from the fixtures by GNU as, and compares every
// instruction's text with the expected listing.
//
// A fixture is tests/fixtures/NAME_32.s or NAME_64.s (the suffix selects the mode). The expected
// MASM text of each instruction is either a "# => text" comment on its source line, or, when
// NAME_32.expected or NAME_64.expected exists, one line of that file per instruction. The sweep
// starts at 0x401000 (32-bit) or 0x140001000 (64-bit); a desynchronised length shows up as wrong
// texts after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "decode_helpers.h"

namespace {

namespace fs = std::filesystem;
using vorlane_test::DecodeInput;

struct Fixture {
    fs::path source;
    bool is_64bit;
};

std::vector<Fixture> find_fixtures() {
    std::vector<Fixture> out;
    fs::path dir = fs::path(VORLANE_SOURCE_DIR) / "tests" / "fixtures";
    if (!fs::exists(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".s") continue;
        if (name.ends_with("_32.s")) out.push_back({entry.path(), false});
        if (name.ends_with("_64.s")) out.push_back({entry.path(), true});
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.source < b.source; });
    return out;
}

std::vector<std::string> expected_texts(const fs::path& source) {
    std::vector<std::string> out;
    fs::path listing = source;
    listing.replace_extension(".expected");
    std::ifstream in(fs::exists(listing) ? listing : source);
    const bool from_comments = !fs::exists(listing);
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

// Assembles the fixture and returns its .text section as raw bytes.
std::vector<uint8_t> assemble(const Fixture& fixture) {
    fs::path dir = fs::temp_directory_path() / ("vorlane_fixture_" + std::to_string(::getpid()) +
                                                "_" + fixture.source.stem().string());
    fs::create_directories(dir);
    fs::path object = dir / "code.o", binary = dir / "code.bin";
    std::string command = std::string("as ") + (fixture.is_64bit ? "--64" : "--32") + " -o '" +
                          object.string() + "' '" + fixture.source.string() +
                          "' && objcopy -O binary -j .text '" + object.string() + "' '" +
                          binary.string() + "'";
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
    std::vector<std::string> expected = expected_texts(fixture.source);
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
                         [](const auto& info) { return info.param.source.stem().string(); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealCode);

}  // namespace
