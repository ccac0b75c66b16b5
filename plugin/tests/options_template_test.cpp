// Reads the compiled options dialog template back from its .res file and checks it against
// the dialog that users are shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// A reader of little-endian resource data; reading past the end makes it fail.
class Reader {
public:
    // Keeps a reference to `bytes`, so the vector must outlive the reader. `at` and `end` are
    // offsets into the whole vector, not into one resource.
    Reader(const std::vector<uint8_t>& bytes, size_t at, size_t end)
        : bytes_(bytes), at_(at), end_(end) {}

    bool ok() const { return ok_; }
    size_t at() const { return at_; }

    // Takes up to 4 bytes, lowest first: 34 12 with size 2 gives 0x1234. A failed read returns 0
    // and parks the position at the end, and `ok_` stays false from then on.
    uint32_t u(int size) {
        // The subtraction is unsigned and wraps to a huge number once align4 has stepped past the
        // end, so the second test is needed to catch that case.
        if (end_ - at_ < static_cast<size_t>(size) || at_ > end_) {
            ok_ = false;
            at_ = end_;
            return 0;
        }
        uint32_t value = 0;
        for (int i = 0; i < size; ++i) {
            value |= static_cast<uint32_t>(bytes_[at_ + i]) << (8 * i);
        }
        at_ += size;
        return value;
    }
    // Dialog coordinates are signed, so 0xFFFF has to come back as -1 and not as 65535.
    int16_t s16() { return static_cast<int16_t>(u(2)); }

    // A zero-terminated UTF-16 text, kept as ASCII (the template holds no other characters).
    std::string text() {
        std::string s;
        // A read past the end also returns 0, so a text without its terminator ends the loop and
        // gives what was read so far.
        while (ok_) {
            uint32_t c = u(2);
            if (c == 0) {
                break;
            }
            s += c < 0x80 ? static_cast<char>(c) : '?';
        }
        return s;
    }

    // A name or ordinal: 0xFFFF then the ordinal, or a text.
    std::string name_or_ordinal() {
        // Looks at the two bytes without consuming them, because a text must still be read from
        // its first character. FF FF 05 00 gives "#5", and 00 00 gives an empty string.
        if (at_ + 2 <= end_ && bytes_[at_] == 0xFF && bytes_[at_ + 1] == 0xFF) {
            u(2);
            std::string ordinal(1, '#');
            ordinal += std::to_string(u(2));
            return ordinal;
        }
        return text();
    }

    // Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. It may pass the end, which the next
    // read then reports.
    void align4() { at_ = (at_ + 3) & ~size_t{3}; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_;
    size_t end_;
    bool ok_ = true;
};

// The data of resource `type`/`name` in a .res file.
std::optional<std::pair<size_t, size_t>> find_resource(const std::vector<uint8_t>& res,
                                                       const std::string& type,
                                                       const std::string& name) {
    // Walks the entries from the start of the file. Each begins with its data size and header
    // size, then the type and the name; the first entry matching both wins.
    size_t at = 0;
    while (at + 8 <= res.size()) {
        Reader header(res, at, res.size());
        uint32_t data_size = header.u(4);
        uint32_t header_size = header.u(4);
        std::string res_type = header.name_or_ordinal();
        std::string res_name = header.name_or_ordinal();
        // The two size fields alone take 8 bytes, so a smaller header size means a malformed entry
        // and ends the search.
        if (!header.ok() || header_size < 8 || res.size() - at - header_size < data_size) {
            return std::nullopt;
        }
        size_t data = at + header_size;
        if (res_type == type && res_name == name) {
            return std::make_pair(data, data + data_size);
        }
        // The data size leaves out the padding before the next entry: 5 bytes of data at offset 32
        // end at 37, and the next entry starts at 40.
        at = (data + data_size + 3) & ~size_t{3};
    }
    return std::nullopt;
}

// The defaulted comparison covers every field, so a control moved by a single unit fails the test.
struct Control {
    uint32_t id;
    std::string kind;
    std::string text;
    int x, y, width, height;
    bool operator==(const Control&) const = default;
};

// googletest finds this by argument type and uses it to print controls readably when the lists
// differ.
void PrintTo(const Control& c, std::ostream* os) {
    *os << c.id << " " << c.kind << " \"" << c.text << "\" " << c.x << "," << c.y << " " << c.width
        << "x" << c.height;
}

// The low four bits of a button's style hold its type, so 0x50010003 is an auto check box. Other
// types and classes keep their number, which then shows up in the failure message.
std::string button_kind(uint32_t window_class, uint32_t style) {
    if (window_class != 0x80) {
        return "class " + std::to_string(window_class);  // not a button
    }
    switch (style & 0xF) {
        case 3: return "auto check box";
        case 7: return "group box";
        case 9: return "auto radio button";
        default: return "button style " + std::to_string(style & 0xF);
    }
}

TEST(OptionsTemplate, DialogAndItsSevenControls) {
    std::ifstream file(OPTIONS_DIALOG_RES, std::ios::binary);
    ASSERT_TRUE(file) << OPTIONS_DIALOG_RES;
    std::vector<uint8_t> res{std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>()};
    auto dialog = find_resource(res, "#5", "#1000");  // RT_DIALOG, resource 1000
    // Must be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(dialog);
    Reader r(res, dialog->first, dialog->second);

    // An extended template: version 1, signature 0xFFFF.
    EXPECT_EQ(r.u(2), 1u);
    EXPECT_EQ(r.u(2), 0xFFFFu);
    // Fields that are not checked still have to be read, because each read moves the position for
    // all that follow.
    r.u(4);  // help id
    uint32_t ex_style = r.u(4);
    uint32_t style = r.u(4);
    uint32_t count = r.u(2);
    // Each declarator is finished before the next one starts, so the four reads happen in the
    // order of the template.
    int x = r.s16(), y = r.s16(), width = r.s16(), height = r.s16();
    EXPECT_EQ(r.name_or_ordinal(), "");  // no menu
    EXPECT_EQ(r.name_or_ordinal(), "");  // the standard dialog class
    EXPECT_EQ(r.text(), "Marlowick options");
    EXPECT_EQ((std::vector<int>{x, y, width, height}), (std::vector<int>{6, 5, 188, 124}));

    constexpr uint32_t WS_EX_TOPMOST = 0x8, WS_EX_TOOLWINDOW = 0x80;
    constexpr uint32_t WS_POPUP = 0x80000000, WS_CAPTION = 0xC00000, WS_SYSMENU = 0x80000,
                       DS_SETFONT = 0x40, WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000;
    EXPECT_EQ(ex_style & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW), WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    // WS_CHILD is in the mask but not in the expected value, so the dialog must not have it. Style
    // bits outside the mask are not checked.
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | WS_CHILD),
              WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT);

    // The font fields follow only in a template with DS_SETFONT, which the style check above
    // expects.
    EXPECT_EQ(r.u(2), 8u);  // point size
    r.u(2);                 // weight
    r.u(1);                 // italic
    r.u(1);                 // character set
    EXPECT_EQ(r.text(), "MS Sans Serif");

    std::vector<Control> controls;
    // The count comes from the file, so the loop also stops at the first failed read.
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        // Every item starts on a 4-byte boundary, while the text or extra data before it can end
        // anywhere.
        r.align4();
        r.u(4);  // help id
        r.u(4);  // extended style
        uint32_t item_style = r.u(4);
        Control c{};
        c.x = r.s16();
        c.y = r.s16();
        c.width = r.s16();
        c.height = r.s16();
        c.id = r.u(4);
        std::string window_class = r.name_or_ordinal();
        // A predefined class comes as an ordinal, "#128" for a button, and is turned into a kind;
        // a class given by name is kept as it is.
        c.kind = window_class.starts_with("#")
                     ? button_kind(std::stoul(window_class.substr(1)), item_style)
                     : window_class;
        c.text = r.name_or_ordinal();
        uint32_t extra = r.u(2);
        // Creation data is skipped by its byte count, so that the next item is found even when a
        // control carries some.
        for (uint32_t k = 0; k < extra; ++k) {
            r.u(1);
        }
        EXPECT_EQ(item_style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE) << c.id;
        controls.push_back(c);
    }
    // A truncated template stops here, before the comparison reports controls filled with zeros.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(
        controls,
        (std::vector<Control>{
            {1001, "auto check box", "Disassemble in uppercase", 20, 3, 104, 17},
            {1006, "auto check box", "Prefixed numbers (nasm, GoAsm , GAS only)", 20, 20, 156, 13},
            {2000, "group box", "Syntax", 24, 38, 140, 78},
            {1002, "auto radio button", "GoAsm syntax", 54, 51, 66, 11},
            {1003, "auto radio button", "Masm syntax", 54, 66, 60, 11},
            {1004, "auto radio button", "Nasm syntax", 54, 81, 60, 11},
            {1005, "auto radio button", "GNU Assembler Syntax", 54, 96, 88, 11},
        }));
}

}  // namespace
