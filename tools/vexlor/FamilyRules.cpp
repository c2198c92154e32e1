/*
 * Finds the controller family for the brand, system and model words of a parameter file and
 * computes how that family places registers. The constructor settles the family and the
 * wide-alignment flag or throws; the other members only read them. place brings the rules
 * together: it takes the bytes of an element or the stride of a string, picks the start alignment
 * and rounds the memory size up to it.
 */
#include "FamilyRules.h"

#include <stdexcept>
#include <vector>

namespace VexlorCli {

namespace {

struct FamilyWords {
    FamilyRules::Family family;
    const char* brand;
    std::vector<const char*> systems;
    std::vector<const char*> models;
};

// The constructor stops at the first row whose brand matches, so a brand needs all its systems and
// models in a single row.
const FamilyWords FAMILIES[] = {
    {FamilyRules::Family::S7,
     "siemens",
     {"step-7", "tia-portal"},
     {"simatic_et-200s", "simatic_s7-300", "simatic_s7-400", "simatic_s7-1200", "simatic_s7-1500"}},
    {FamilyRules::Family::Unity, "schneider", {"unity pro"}, {"premium", "quantum", "m340"}},
    {FamilyRules::Family::Digi, "rabbit", {"standard-c"}, {"rcm_4010", "rcm_2000"}},
    {FamilyRules::Family::TwinCAT, "beckhoff", {"twincat"}, {"bc9020", "cx9020"}},
};

struct FormatBytes {
    const char* format;
    uint64_t bytes;
};

// Also the list of words that formats() returns. The entry for "string" counts one character;
// place works out strings by their stride instead.
const FormatBytes FORMAT_BYTES[] = {
    {"uint8", 1},   {"int8", 1},   {"uint16", 2}, {"int16", 2},   {"uint32", 4}, {"int32", 4},
    {"float32", 4}, {"uint64", 8}, {"int64", 8},  {"float64", 8}, {"date", 8},   {"string", 1},
};

// Byte 0 the maximum length, byte 1 the current length.
constexpr uint64_t S7_STRING_HEADER = 2;
// A Beckhoff DT is a 32-bit count of seconds.
constexpr uint64_t TWINCAT_DATE_BYTES = 4;

std::string joined(const std::vector<const char*>& words) {
    std::string text;
    for (const char* word : words) text += (text.empty() ? "" : ", ") + std::string(word);
    return text;
}

bool holds(const std::vector<const char*>& words, const std::string& word) {
    for (const char* candidate : words)
        if (word == candidate) return true;
    return false;
}

}  // namespace

FamilyRules::FamilyRules(const std::string& brand, const std::string& system,
                         const std::string& model) {
    for (const FamilyWords& words : FAMILIES) {
        // The brand alone picks the row, so a wrong system or model is answered with the words of
        // that brand only.
        if (brand != words.brand) continue;
        if (!holds(words.systems, system))
            throw std::invalid_argument("system '" + system + "' is not one of " + words.brand +
                                        "'s: " + joined(words.systems));
        if (!holds(words.models, model))
            throw std::invalid_argument("model '" + model + "' is not one of " + words.brand +
                                        "'s: " + joined(words.models));
        family_ = words.family;
        // "m340" is a model of the Unity row only, so the flag stays false for other families.
        wideAlignment_ = model == "m340";
        return;
    }
    throw std::invalid_argument("brand '" + brand + "' is not one of " + brands());
}

std::string FamilyRules::brands() {
    std::vector<const char*> words;
    for (const FamilyWords& family : FAMILIES) words.push_back(family.brand);
    return joined(words);
}

std::string FamilyRules::formats() {
    std::vector<const char*> words;
    for (const FormatBytes& entry : FORMAT_BYTES) words.push_back(entry.format);
    return joined(words);
}

// `alignment` must not be 0. With 2, 5 becomes (5 + 1) / 2 * 2 = 6, and 6 stays 6 because the
// division drops the remainder.
uint64_t FamilyRules::roundUp(uint64_t value, uint64_t alignment) noexcept {
    return (value + alignment - 1) / alignment * alignment;
}

uint64_t FamilyRules::maxStringLength() const noexcept {
    // The S7 maximum-length byte holds at most 254.
    return family_ == Family::S7 ? 254 : 65534;
}

uint64_t FamilyRules::blockAlignment(uint64_t largestRegisterAlignment) const noexcept {
    // Modbus moves whole 16-bit registers and S7 blocks start on words, so every copy
    // keeps the next one on an even address.
    return largestRegisterAlignment > 2 ? largestRegisterAlignment : 2;
}

uint64_t FamilyRules::areaLimit() const noexcept {
    // A data block holds 65,535 bytes; the Modbus connection keeps byte addresses
    // to 16 bits.
    return family_ == Family::S7 ? 65535 : 65536;
}

uint64_t FamilyRules::elementBytes(const std::string& format) const noexcept {
    // Must precede the table, which gives a date 8 bytes.
    if (format == "date" && family_ == Family::TwinCAT) return TWINCAT_DATE_BYTES;
    for (const FormatBytes& entry : FORMAT_BYTES)
        if (format == entry.format) return entry.bytes;
    return 0;
}

// The distance from one string to the next in an array. For a length of 5: S7 2 + 5 = 7, rounded
// to 8; Unity 6; Digi 5; TwinCAT 6.
uint64_t FamilyRules::stringStride(uint64_t stringLength) const noexcept {
    switch (family_) {
        case Family::S7:
            return roundUp(S7_STRING_HEADER + stringLength, 2);
        case Family::Unity:
            return roundUp(stringLength, 2);
        case Family::Digi:
            return stringLength;
        case Family::TwinCAT:
            return stringLength + 1;  // the terminating zero
    }
    return stringLength;
}

// `scalarByte` means a single one-byte element. Only that may start on an odd address in S7 and
// Unity; an array of bytes starts on an even one.
uint64_t FamilyRules::alignmentOf(uint64_t bytes, bool scalarByte) const noexcept {
    switch (family_) {
        case Family::S7:
            return scalarByte ? 1 : 2;
        case Family::Unity:
            if (scalarByte) return 1;
            // With wide alignment 4-byte and 8-byte elements both start on multiples of 4; 2-byte
            // elements and byte arrays keep 2.
            return wideAlignment_ && bytes >= 4 ? 4 : 2;
        case Family::Digi:
            return 1;
        case Family::TwinCAT:
            // Elements align to their own size: a float64 to 8, a date, being 4 bytes here, to 4.
            return bytes;
    }
    return 1;
}

FamilyRules::Placement FamilyRules::place(const std::string& format, uint64_t elements,
                                          uint64_t stringLength) const {
    if (format == "string") {
        // Three S7 strings of length 5 take 3 * 8 = 24 bytes; the size is given as 1, the
        // character, not the stride.
        const uint64_t stride = stringStride(stringLength);
        const uint64_t alignment = family_ == Family::S7 || family_ == Family::Unity ? 2 : 1;
        return {1, elements * stride, alignment};
    }
    // Expects a word known to elementBytes, since its 0 for others can become the alignment that
    // roundUp divides by.
    const uint64_t bytes = elementBytes(format);
    const uint64_t alignment = alignmentOf(bytes, bytes == 1 && elements == 1);
    // Three uint8 in S7 have alignment 2 and take 4 bytes; a single one has alignment 1 and takes
    // 1.
    return {bytes, roundUp(elements * bytes, alignment), alignment};
}

}  // namespace VexlorCli
