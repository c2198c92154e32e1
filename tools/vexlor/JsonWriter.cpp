/*
 * Appends JSON tokens to one growing string: openings, keys and values pass through separate(),
 * which decides whether a comma goes first, while closings skip it. Numbers, flags, null and texts
 * end in raw(), and quote() escapes texts and keys before that. The nesting is kept in hasMember_,
 * one flag per open container, and afterKey_ ties a key to its value. Calls are not checked, so
 * the caller must match each begin with its end and give each key one value.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace VexlorCli {

void JsonWriter::separate() {
    // A value after its key belongs to the same member, and key() has already had its comma
    // written and the container's flag set.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (hasMember_.empty()) return;
    // For 1 then 2 in an array, the first finds false and only sets the flag, the second finds
    // true and gives "1,2".
    if (hasMember_.back()) out_ += ',';
    hasMember_.back() = true;
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    out_ += '{';
    // Pushed after separate(), which has to mark this object in the container around it, not in
    // its own entry.
    hasMember_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    out_ += '}';
    hasMember_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    separate();
    out_ += '[';
    hasMember_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_ += ']';
    hasMember_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(const std::string& name) {
    separate();
    out_ += quote(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& text) { return raw(quote(text)); }

JsonWriter& JsonWriter::value(int64_t number) { return raw(std::to_string(number)); }

JsonWriter& JsonWriter::value(uint64_t number) { return raw(std::to_string(number)); }

namespace {

template <typename T>
std::string shortestNumber(T number) {
    char buffer[32];
    // Without a format, to_chars writes the shortest text that reads back the same, at most 24
    // characters for a double, and no terminator, hence the end pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), number);
    return std::string(buffer, result.ptr);
}

}  // namespace

JsonWriter& JsonWriter::value(double number) {
    if (std::isnan(number)) return value("nan");
    if (std::isinf(number)) return value(number > 0 ? "inf" : "-inf");
    return raw(shortestNumber(number));
}

JsonWriter& JsonWriter::value(float number) {
    if (!std::isfinite(number)) return value(static_cast<double>(number));
    return raw(shortestNumber(number));
}

JsonWriter& JsonWriter::value(bool flag) { return raw(flag ? "true" : "false"); }

JsonWriter& JsonWriter::null() { return raw("null"); }

JsonWriter& JsonWriter::raw(const std::string& json) {
    separate();
    out_ += json;
    return *this;
}

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0: controller texts may hold
// any bytes, and a JSON text must stay UTF-8.
size_t utf8Length(const std::string& text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be an overlong form, as would one below 90 after
        // F0; above 8F after F4 lies past U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return length;
}

std::string escapedByte(unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
    return escaped;
}

}  // namespace

// Bytes that are not UTF-8 are taken as Latin-1 characters.
std::string JsonWriter::quote(const std::string& text) {
    std::string quoted = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const size_t length = utf8Length(text, i);
            if (length == 0) {
                quoted += escapedByte(byte);
            } else {
                quoted.append(text, i, length);
                i += length - 1;
            }
            continue;
        }
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    quoted += escapedByte(byte);
                } else {
                    quoted += c;
                }
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace VexlorCli
