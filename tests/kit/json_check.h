// A strict check of a JSON text, for the tests and the fuzz target of the
// disk listing: one value, nothing after it, strings of valid UTF-8 with
// no control character and only JSON's escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnolt::test {

// A recursive descent over the text with one position, `at_`, which only moves forward and never
// passes the end. Each method takes what it accepts and returns false at the first mismatch;
// nothing backs up, so a false result ends the whole check.
class JsonCheck {
public:
    // Whether `text` is one well-formed JSON value.
    static bool Valid(const std::string_view text) {
        JsonCheck check(text);
        // Value stops after the first value, so the comparison with the size is what refuses text
        // behind it, as in {"a":1}x.
        return check.Value(0) && check.at_ == text.size();
    }

private:
    explicit JsonCheck(const std::string_view text) : text_(text) {}

    // Bounds the recursion, so that a long row of opening brackets from the fuzzer cannot exhaust
    // the stack. The outermost value is level 0, so 65 nested arrays pass and a 66th fails.
    static constexpr int MaxNesting = 64;

    bool More() const { return at_ < text_.size(); }
    // Needs More() to be true first. The cast makes bytes from 0x80 on compare as large values
    // even where char is signed.
    unsigned char Peek() const { return static_cast<unsigned char>(text_[at_]); }
    bool Take(const char c) {
        if (More() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // substr cuts at the end of the text, so a shortened "tru" is simply unequal. What follows the
    // word is left to the caller: in "truex" the x is refused there.
    bool Word(const std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    bool Value(const int nesting) {
        if (!More() || nesting > MaxNesting) {
            return false;
        }
        switch (Peek()) {
        case '{':
            return Object(nesting);
        case '[':
            return Array(nesting);
        case '"':
            return String();
        case 't':
            return Word("true");
        case 'f':
            return Word("false");
        case 'n':
            return Word("null");
        default:
            return Number();
        }
    }

    // Value has already seen the opening brace, so it is skipped unchecked.
    bool Object(const int nesting) {
        ++at_;
        if (Take('}')) {
            return true;
        }
        // After a comma another member must follow, so {"a":1,} fails when String meets the
        // closing brace. Names are not compared, so duplicates pass.
        do {
            if (!String() || !Take(':') || !Value(nesting + 1)) {
                return false;
            }
        } while (Take(','));
        return Take('}');
    }

    bool Array(const int nesting) {
        ++at_;
        if (Take(']')) {
            return true;
        }
        // As in Object, a comma calls for another value: in [1,] the closing bracket ends up in
        // Number, which refuses it.
        do {
            if (!Value(nesting + 1)) {
                return false;
            }
        } while (Take(','));
        return Take(']');
    }

    bool Number() {
        const std::size_t start = at_;
        Take('-');
        // A leading zero stands alone. In 01 only the 0 is taken, and the caller then refuses the
        // 1 that is left.
        if (Take('0')) {
        } else if (More() && Peek() >= '1' && Peek() <= '9') {
            while (More() && Peek() >= '0' && Peek() <= '9') {
                ++at_;
            }
        } else {
            return false;
        }
        return at_ > start;
    }

    // One UTF-8 sequence of a character after a lead byte `lead` (taken),
    // shortest form, no surrogate.
    bool Continuation(const unsigned char lead) {
        int count = 0;
        std::uint32_t code = 0;
        // The lead byte gives the number of bytes to follow and the top bits of the code. 0xC0 and
        // 0xC1 could only begin overlong forms, and leads above 0xF4 only codes past 0x10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
            code = lead & 0x1FU;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            code = lead & 0x0FU;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            code = lead & 0x07U;
        } else {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            if (!More() || (Peek() & 0xC0U) != 0x80) {
                return false;
            }
            // Each following byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
            code = code << 6U | (Peek() & 0x3FU);
            ++at_;
        }
        // The smallest code that needs this many bytes. E0 80 80 passes the lead test but gives 0,
        // below 0x800, and is refused as overlong.
        const std::uint32_t least = count == 1 ? 0x80 : count == 2 ? 0x800 : 0x10000;
        return code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }

    // Also reads the names of object members, where the next byte need not be a quote, so it tests
    // the opening quote itself.
    bool String() {
        if (!Take('"')) {
            return false;
        }
        while (More()) {
            const unsigned char c = Peek();
            ++at_;
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (!More()) {
                    return false;
                }
                // Moves past the escaped character at once, so an escaped quote does not end the
                // string.
                const char e = text_[at_++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (!More() || std::string_view("0123456789abcdefABCDEF").find(text_[at_]) ==
                                           std::string_view::npos) {
                            return false;
                        }
                        ++at_;
                    }
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            } else if (c >= 0x80 && !Continuation(c)) {
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace varnolt::test
