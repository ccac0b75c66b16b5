// A small strict JSON reader for checking the command's --json output in tests.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json_reader {

struct Value {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a string's contents, or a number as written
    std::vector<Value> items;
    // An object's members in the order written, as two lists: a vector of pairs would need
    // Value complete here.
    std::vector<std::string> member_keys;
    std::vector<Value> member_values;

    bool has(std::string_view key) const {
        for (const std::string& name : member_keys) {
            if (name == key) return true;
        }
        return false;
    }
    const Value& operator[](std::string_view key) const {
        for (size_t i = 0; i < member_keys.size(); ++i) {
            if (member_keys[i] == key) return member_values[i];
        }
        throw std::out_of_range("no member \"" + std::string(key) + "\"");
    }
    std::vector<std::string> keys() const { return member_keys; }
    // Exact integer value of a number written without fraction or exponent.
    template <typename T>
    T integer() const {
        T value{};
        auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (kind != Kind::Number || error != std::errc() || ptr != text.data() + text.size()) {
            throw std::invalid_argument("not an integer: " + text);
        }
        return value;
    }
};

namespace detail {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<Value> document() {
        Value value;
        if (!parse_value(value, 0)) return std::nullopt;
        // Blanks may follow the value but nothing else may: "1 2" stops at the 2 and is refused.
        skip_blanks();
        if (pos_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    // Only a view: the text must outlive the parser. The resulting Value owns copies.
    std::string_view text_;
    // Never passes text_.size(), which literal() needs because substr throws for a start beyond
    // the end.
    size_t pos_ = 0;

    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }
    // Blanks are skipped even when the character doesn't match, so after a false result pos_ may
    // have moved, but only over blanks.
    bool consume(char c) {
        skip_blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // substr clips at the end of the text, so a cut-off word compares unequal. What follows the
    // word is left to the caller: in "nullx" the x makes document() fail.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Expects a freshly made value, since strings are appended to its text and null leaves its
    // kind as it was.
    bool parse_value(Value& value, int depth) {
        // Bounds the recursion and so the stack. The outermost value has depth 0, so one inside 65
        // containers is refused.
        if (depth > 64) return false;
        skip_blanks();
        if (pos_ >= text_.size()) return false;
        char c = text_[pos_];
        if (c == '{') return parse_object(value, depth);
        if (c == '[') return parse_array(value, depth);
        if (c == '"') {
            value.kind = Value::Kind::String;
            return parse_string(value.text);
        }
        if (c == 't' || c == 'f') {
            value.kind = Value::Kind::Boolean;
            value.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') return literal("null");
        // Any other character lands here, and parse_number refuses it unless it is a minus or a
        // digit.
        return parse_number(value);
    }

    bool parse_number(Value& value) {
        size_t start = pos_;
        // Moves over a run of digits and tells whether there was at least one, which is what
        // refuses "-", "1." and "1e".
        auto digits = [&] {
            size_t first = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ > first;
        };
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        size_t integer_start = pos_;
        if (!digits()) return false;
        // No leading zeros: "01" has two integer digits and fails, while "0", "-0" and "0.5" pass.
        if (text_[integer_start] == '0' && pos_ - integer_start > 1) return false;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!digits()) return false;
        }
        value.kind = Value::Kind::Number;
        value.text = std::string(text_.substr(start, pos_ - start));
        return true;
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The caller has checked that pos_ is at the opening quote. On success pos_ is just past the
    // closing one.
    bool parse_string(std::string& out) {
        ++pos_;  // the opening quote
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            // Without the cast, bytes from 0x80 up would be negative where char is signed and be
            // refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return false;
            char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    // One check covers all four digits, so the loop reads without testing the end
                    // again.
                    if (pos_ + 4 > text_.size()) return false;
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        int d = hex_digit(text_[pos_++]);
                        if (d < 0) return false;
                        code = code * 16 + static_cast<unsigned>(d);
                    }
                    // Enough for the tests: code points below 0x800 as UTF-8.
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        return false;
                    }
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    bool parse_array(Value& value, int depth) {
        ++pos_;
        value.kind = Value::Kind::Array;
        // The empty array is settled first because the loop demands a value on each pass. That
        // also refuses "[1,]", where a value must follow the comma.
        if (consume(']')) return true;
        do {
            Value item;
            if (!parse_value(item, depth + 1)) return false;
            value.items.push_back(std::move(item));
        } while (consume(','));
        return consume(']');
    }

    bool parse_object(Value& value, int depth) {
        ++pos_;
        value.kind = Value::Kind::Object;
        if (consume('}')) return true;
        do {
            skip_blanks();
            std::string key;
            if (pos_ >= text_.size() || text_[pos_] != '"' || !parse_string(key)) return false;
            if (value.has(key) || !consume(':')) return false;
            Value member;
            if (!parse_value(member, depth + 1)) return false;
            value.member_keys.push_back(std::move(key));
            value.member_values.push_back(std::move(member));
        } while (consume(','));
        return consume('}');
    }
};

}  // namespace detail

// The value of a whole JSON text, or nothing when the text is not valid JSON.
inline std::optional<Value> parse(std::string_view text) { return detail::Parser(text).document(); }

}  // namespace json_reader
