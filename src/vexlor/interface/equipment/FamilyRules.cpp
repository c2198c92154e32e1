/*
 * Holds what differs between controller families: the words the parameter file may use for them,
 * and the sizes and alignments their registers take. The static lookups turn a word into an
 * enumerator without regard to case and throw a VexlorException for an unknown one. A FamilyRules
 * object is made from a matching brand, system and model; its place method then combines
 * elementBytes or stringStride with alignmentOf to give a register its size and alignment. Both
 * sides read the same FAMILIES table, so a new word is entered in one place.
 */
#include <vexlor/interface/equipment/FamilyRules.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace Vexlor {

namespace {

// The system word decides the protocol too, which is why protocolOf takes a system and not a
// protocol name.
struct SystemWord {
    const char* word;
    PLCSystem system;
    ProtocolType protocol;
};

// Words must be written in lower case here, because the lookups lower their argument and then
// compare exactly.
struct FamilyWords {
    FamilyRules::Family family;
    const char* brand;
    PLCBrand brandID;
    std::vector<SystemWord> systems;
    std::vector<std::pair<const char*, PLCModel>> models;
};

// The one table of families and their words, in the order messages list them.
const FamilyWords FAMILIES[] = {
    {FamilyRules::Family::S7,
     "siemens",
     Siemens,
     {{"step-7", Step7, S7Protocol}, {"tia-portal", TiaPortal, S7Protocol}},
     {{"simatic_et-200s", ET200S},
      {"simatic_s7-300", S7300},
      {"simatic_s7-400", S7400},
      {"simatic_s7-1200", S71200},
      {"simatic_s7-1500", S71500}}},
    {FamilyRules::Family::Unity,
     "schneider",
     Schneider,
     {{"unity pro", Unity, MBProtocol}},
     {{"premium", Premium}, {"quantum", Quantum}, {"m340", M340}}},
    {FamilyRules::Family::Digi,
     "rabbit",
     Digi,
     {{"standard-c", StdC, MBProtocol}},
     {{"rcm_4010", RCM4010}, {"rcm_2000", RCM2000}}},
    {FamilyRules::Family::TwinCAT,
     "beckhoff",
     Beckhoff,
     {{"twincat", TwinCat, MBProtocol}},
     {{"bc9020", BC9020}, {"cx9020", CX9020}}},
    {FamilyRules::Family::NI,
     "ni",
     Ni,
     {{"labview", Labview, CNVProtocol}},
     {{"compact_rio", CompactRIO},
      {"pxi_rt", PXIRT},
      {"pxi_windows", PXIWindows},
      {"pc_windows", PCWindows},
      {"other_support_cnv", OtherSupportCNV}}},
};

std::string lowered(std::string word) {
    StringUtilities::toLower(word);
    return word;
}

// Searches all families, so the system is not checked against a brand. The result points into the
// constant table and needs no release; null means the word is unknown.
const SystemWord* findSystem(const std::string& word) {
    for (const FamilyWords& family : FAMILIES)
        for (const SystemWord& system : family.systems)
            if (word == system.word) return &system;
    return nullptr;
}

struct FormatBytes {
    const char* format;
    uint64_t bytes;
};

// Bytes of one element. The 1 for "string" is one character; the length of a whole string comes
// from stringStride. elementBytes replaces the entry for "date" when the family is TwinCAT.
const FormatBytes FORMAT_BYTES[] = {
    {"uint8", 1},   {"int8", 1},   {"uint16", 2}, {"int16", 2},   {"uint32", 4}, {"int32", 4},
    {"float32", 4}, {"uint64", 8}, {"int64", 8},  {"float64", 8}, {"date", 8},   {"string", 1},
};

// Byte 0 the maximum length, byte 1 the current length.
constexpr uint64_t S7_STRING_HEADER = 2;
// A Beckhoff DT is a 32-bit count of seconds.
constexpr uint64_t TWINCAT_DATE_BYTES = 4;

// The separator goes before each word but the first, so {"a", "b"} gives "a, b" and an empty list
// gives an empty text.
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

// Unlike the static lookups, this compares the words as given, so "Siemens" with a capital is
// refused. System and model must belong to the brand found: "quantum" with "siemens" throws, and
// the message lists the words that would fit. Errors are std::invalid_argument here.
FamilyRules::FamilyRules(const std::string& brand, const std::string& system,
                         const std::string& model) {
    for (const FamilyWords& words : FAMILIES) {
        // The NI family is passed over, so its brand word ends in the exception below, whose list
        // from brands() leaves it out as well.
        if (brand != words.brand || words.family == Family::NI) continue;
        std::vector<const char*> systems;
        for (const SystemWord& entry : words.systems) systems.push_back(entry.word);
        std::vector<const char*> models;
        for (const auto& entry : words.models) models.push_back(entry.first);
        if (!holds(systems, system))
            throw std::invalid_argument("system '" + system + "' is not one of " + words.brand +
                                        "'s: " + joined(systems));
        if (!holds(models, model))
            throw std::invalid_argument("model '" + model + "' is not one of " + words.brand +
                                        "'s: " + joined(models));
        family_ = words.family;
        // Among the words a brand accepts, this one model needs 4-byte alignment for wide
        // elements; alignmentOf reads the flag for the Unity family only.
        wideAlignment_ = model == "m340";
        return;
    }
    throw std::invalid_argument("brand '" + brand + "' is not one of " + brands());
}

// Knows every family in the table, "ni" included, which the constructor refuses.
PLCBrand FamilyRules::brandOf(std::string brand) {
    brand = lowered(std::move(brand));
    for (const FamilyWords& family : FAMILIES)
        if (brand == family.brand) return family.brandID;
    throw VexlorException(VEXLOR_HERE, DATA_UNKNOWN_PLC_MANUFACTURER, brand);
}

PLCSystem FamilyRules::systemOf(std::string system) {
    system = lowered(std::move(system));
    if (const SystemWord* found = findSystem(system)) return found->system;
    throw VexlorException(VEXLOR_HERE, DATA_UNKNOWN_PLC_SYSTEM, system);
}

ProtocolType FamilyRules::protocolOf(std::string system) {
    system = lowered(std::move(system));
    if (const SystemWord* found = findSystem(system)) return found->protocol;
    throw VexlorException(VEXLOR_HERE, DATA_UNKNOWN_PLC_SYSTEM, system);
}

// The first match over all families wins, so a model word must stay unique in the whole table.
// Whether the model fits the brand is not checked here.
PLCModel FamilyRules::modelOf(std::string model) {
    model = lowered(std::move(model));
    for (const FamilyWords& family : FAMILIES)
        for (const auto& entry : family.models)
            if (model == entry.first) return entry.second;
    throw VexlorException(VEXLOR_HERE, DATA_UNKNOWN_PLC_MODEL, model);
}

std::string FamilyRules::brandWords() {
    std::vector<const char*> words;
    for (const FamilyWords& family : FAMILIES) words.push_back(family.brand);
    return joined(words);
}

std::string FamilyRules::systemWords() {
    std::vector<const char*> words;
    for (const FamilyWords& family : FAMILIES)
        for (const SystemWord& entry : family.systems) words.push_back(entry.word);
    return joined(words);
}

std::string FamilyRules::modelWords() {
    std::vector<const char*> words;
    for (const FamilyWords& family : FAMILIES)
        for (const auto& entry : family.models) words.push_back(entry.first);
    return joined(words);
}

// The brands the constructor accepts; brandWords lists those that brandOf accepts, which is one
// more.
std::string FamilyRules::brands() {
    std::vector<const char*> words;
    for (const FamilyWords& family : FAMILIES)
        if (family.family != Family::NI) words.push_back(family.brand);
    return joined(words);
}

std::string FamilyRules::formats() {
    std::vector<const char*> words;
    for (const FormatBytes& entry : FORMAT_BYTES) words.push_back(entry.format);
    return joined(words);
}

// Integer division drops the remainder after the value was raised by alignment - 1: 5 with
// alignment 4 becomes 8 / 4 * 4 = 8, and 8 becomes 11 / 4 * 4 = 8. The alignment must not be 0.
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

// Gives 0 for a word that is not in the table.
uint64_t FamilyRules::elementBytes(const std::string& format) const noexcept {
    if (format == "date" && family_ == Family::TwinCAT) return TWINCAT_DATE_BYTES;
    for (const FormatBytes& entry : FORMAT_BYTES)
        if (format == entry.format) return entry.bytes;
    return 0;
}

// Bytes from one string to the next in an array. For a length of 5, S7 takes 2 + 5 = 7, rounded up
// to 8; Unity takes 6, Digi 5 and TwinCAT 6.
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
        case Family::NI:
            break;
    }
    return stringLength;
}

// scalarByte is true for a single one-byte element, which S7 and Unity may put at any address; an
// array of bytes starts on a word there. TwinCAT aligns an element to its own size, and Digi
// aligns nothing.
uint64_t FamilyRules::alignmentOf(uint64_t bytes, bool scalarByte) const noexcept {
    switch (family_) {
        case Family::S7:
            return scalarByte ? 1 : 2;
        case Family::Unity:
            if (scalarByte) return 1;
            return wideAlignment_ && bytes >= 4 ? 4 : 2;
        case Family::Digi:
            return 1;
        case Family::TwinCAT:
            return bytes;
        case Family::NI:
            break;
    }
    return 1;
}

// Returns element size, total size and alignment. Three uint8 on S7 are an array, so the alignment
// is 2 and the 3 bytes are rounded up to 4; a single uint8 keeps size 1 and alignment 1. For
// strings the stride already holds any padding, so the total is simply the count times the stride.
FamilyRules::Placement FamilyRules::place(const std::string& format, uint64_t elements,
                                          uint64_t stringLength) const {
    if (format == "string") {
        const uint64_t stride = stringStride(stringLength);
        const uint64_t alignment = family_ == Family::S7 || family_ == Family::Unity ? 2 : 1;
        return {1, elements * stride, alignment};
    }
    const uint64_t bytes = elementBytes(format);
    const uint64_t alignment = alignmentOf(bytes, bytes == 1 && elements == 1);
    return {bytes, roundUp(elements * bytes, alignment), alignment};
}

}  // namespace Vexlor
