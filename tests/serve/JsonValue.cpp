/*
 * Turns JSON text into a tree of JsonValue nodes by recursive descent and reads that tree through
 * accessors that throw when the kind or the member is not the one asked for. A parse runs over the
 * text with a single position that only moves forward, and each step leaves it just behind what it
 * took. Objects and arrays call any() for their contents, and any() calls them back for nested
 * ones. Accessors that return references point into the tree, so the root must outlive them.
 */
#include "JsonValue.h"

#include <cstdlib>
#include <stdexcept>

namespace serve_test {

// Nested so that it may fill the private fields of the values it builds. The position is not
// reset, so one instance reads one document.
class JsonValue::Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    // One value and then only blanks: "1 2" stops with "trailing text at 2".
    JsonValue document() {
        JsonValue value = any();
        blanks();
        if (at_ != text_.size()) fail("trailing text");
        return value;
    }

private:
    // The offset counts bytes from 0 and is where reading stood, so it lies past a character
    // already taken.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(at_));
    }
    void blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }
    // Blanks stay skipped even when the character does not match.
    bool take(char c) {
        blanks();
        if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected ") + c);
    }
    // A mismatch leaves the position alone, so the next word can be tried. In "truex" the word
    // matches and the caller then trips over the x.
    bool word(const char* w) {
        const std::string s(w);
        if (text_.compare(at_, s.size(), s) != 0) return false;
        at_ += s.size();
        return true;
    }

    JsonValue any() {
        blanks();
        if (at_ >= text_.size()) fail("unexpected end");
        JsonValue v;
        const char c = text_[at_];
        if (c == '{') return object();
        if (c == '[') return array();
        if (c == '"') {
            v.kind_ = Kind::String;
            v.string_ = string();
        } else if (word("true")) {
            v.kind_ = Kind::Bool;
            v.bool_ = true;
        } else if (word("false")) {
            v.kind_ = Kind::Bool;
        } else if (word("null")) {
            v.kind_ = Kind::Null;
        } else {
            // Whatever starts no other kind is tried as a number, so stray characters end as "not
            // a value".
            v.kind_ = Kind::Number;
            v.number_ = number();
        }
        return v;
    }

    JsonValue object() {
        JsonValue v;
        v.kind_ = Kind::Object;
        expect('{');
        if (take('}')) return v;
        do {
            blanks();
            const std::string key = string();
            expect(':');
            // A repeated key keeps its last value: {"a":1,"a":2} gives 2.
            v.object_[key] = any();
        } while (take(','));
        expect('}');
        return v;
    }

    JsonValue array() {
        JsonValue v;
        v.kind_ = Kind::Array;
        expect('[');
        // Tested first because any() refuses a bracket; for the same reason "[1,]" fails.
        if (take(']')) return v;
        do v.array_.push_back(any());
        while (take(','));
        expect(']');
        return v;
    }

    double number() {
        const char* start = text_.c_str() + at_;
        char* end = nullptr;
        const double value = std::strtod(start, &end);
        // strtod takes a leading plus or point, which JSON does not allow.
        if (end == start || *start == '+' || *start == '.') fail("not a value");
        at_ += static_cast<size_t>(end - start);
        return value;
    }

    std::string string() {
        if (at_ >= text_.size() || text_[at_] != '"') fail("expected a string");
        ++at_;
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            const char c = text_[at_++];
            // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and be refused
            // here without the cast.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) fail("unexpected end");
            out += escape(text_[at_++]);
        }
        if (at_ >= text_.size()) fail("unterminated string");
        ++at_;
        return out;
    }

    std::string escape(char c) {
        switch (c) {
            case '"':
                return "\"";
            case '\\':
                return "\\";
            case '/':
                return "/";
            case 'b':
                return "\b";
            case 'f':
                return "\f";
            case 'n':
                return "\n";
            case 'r':
                return "\r";
            case 't':
                return "\t";
            case 'u':
                break;
            default:
                fail("unknown escape");
        }
        if (at_ + 4 > text_.size()) fail("short \\u escape");
        const unsigned code = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
        at_ += 4;
        if (code < 0x80) return std::string(1, static_cast<char>(code));
        // U+00E9 becomes the bytes C3 A9.
        if (code < 0x800)
            return {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
        // U+20AC becomes the bytes E2 82 AC.
        return {static_cast<char>(0xE0 | (code >> 12)),
                static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                static_cast<char>(0x80 | (code & 0x3F))};
    }

    const std::string& text_;
    size_t at_ = 0;
};

JsonValue JsonValue::parse(const std::string& text) { return Parser(text).document(); }

double JsonValue::number() const {
    if (kind_ != Kind::Number) throw std::runtime_error("JSON: not a number");
    return number_;
}

const std::string& JsonValue::string() const {
    if (kind_ != Kind::String) throw std::runtime_error("JSON: not a string");
    return string_;
}

bool JsonValue::boolean() const {
    if (kind_ != Kind::Bool) throw std::runtime_error("JSON: not a boolean");
    return bool_;
}

const std::vector<JsonValue>& JsonValue::array() const {
    if (kind_ != Kind::Array) throw std::runtime_error("JSON: not an array");
    return array_;
}

bool JsonValue::has(const std::string& key) const {
    return kind_ == Kind::Object && object_.count(key) != 0;
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
    // Also covers values that are no objects, and raises the runtime_error that callers catch,
    // where at() would raise out_of_range.
    if (!has(key)) throw std::runtime_error("JSON: no member " + key);
    return object_.at(key);
}

// Elements lacking a member, or holding another kind in it, are passed over without an error. An
// empty map matches the first element.
const JsonValue& JsonValue::find(const std::map<std::string, std::string>& members) const {
    for (const JsonValue& element : array()) {
        bool all = true;
        for (const auto& [key, value] : members)
            all = all && element.has(key) && element[key].kind() == Kind::String &&
                  element[key].string() == value;
        if (all) return element;
    }
    throw std::runtime_error("JSON: no element with the members asked for");
}

}  // namespace serve_test
