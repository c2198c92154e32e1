/*
 * Turns the text of a layout into a Layout object, line by line, and gathers its faults so that
 * one run reports them together. read() hands each line to readLine(), which passes it to
 * readSetting() or readRegister(); these fill the public fields and the classes, blocks and
 * registers, and leave a bad line by throwing through fail(). Checks on the whole layout run after
 * the last line and add their faults with note(). Since read() throws when any fault was gathered,
 * values half set by a refused line never reach the caller.
 */
#include "Layout.h"

#include <vexlor/interface/equipment/FamilyRules.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace VexlorCli {

using Vexlor::FamilyRules;

namespace {

// The parameter file's format words, each with the spelling the generated file uses.
struct FormatWord {
    const char* word;
    const char* format;
};

// Looked up by word only, so a format's own spelling needs an entry that maps to itself;
// formatWords() also tells formats from aliases by that. int is 16 bits wide here and dint 32.
const FormatWord FORMAT_WORDS[] = {
    {"uint8", "uint8"},     {"byte", "uint8"},   {"int8", "int8"},     {"char", "int8"},
    {"uint16", "uint16"},   {"word", "uint16"},  {"int16", "int16"},   {"int", "int16"},
    {"uint32", "uint32"},   {"dword", "uint32"}, {"int32", "int32"},   {"dint", "int32"},
    {"float32", "float32"}, {"real", "float32"}, {"uint64", "uint64"}, {"int64", "int64"},
    {"float64", "float64"}, {"date", "date"},    {"dt", "date"},       {"string", "string"},
};

// "uint8, int8, ... (also byte, char, ...)": the formats, then the other words for them.
std::string formatWords() {
    std::string formats;
    std::string aliases;
    for (const FormatWord& entry : FORMAT_WORDS) {
        // Compared as std::string, since == between two const char* would compare addresses.
        std::string& list = std::string(entry.word) == entry.format ? formats : aliases;
        list += (list.empty() ? "" : ", ") + std::string(entry.word);
    }
    return formats + " (also " + aliases + ")";
}

const char* const MODES[] = {"read-only", "write-only", "read-write"};
const char* const SYNCHROS[] = {"none", "master", "slave"};
const char* const SETTINGS[] = {"brand",   "system", "model", "mode",   "domain",
                                "address", "owner",  "date",  "devices"};

// '\r' is stripped as well, so lines ended by CR LF read like the others; text of blanks alone
// gives an empty string.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

template <size_t N>
bool oneOf(const char* const (&words)[N], const std::string& word) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

template <size_t N>
std::string listOf(const char* const (&words)[N]) {
    std::string text;
    for (const char* word : words) text += (text.empty() ? "" : ", ") + std::string(word);
    return text;
}

// Splits at every separator and trims each part, keeping empty ones: "1,,none" gives "1", "" and
// "none". The result holds at least one field, even for empty text, so callers may read the first
// unchecked.
std::vector<std::string> fieldsOf(const std::string& text, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        fields.push_back(trimmed(text.substr(start, end - start)));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

std::vector<std::string> wordsOf(std::string text) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::vector<std::string> words;
    for (const std::string& field : fieldsOf(text, ' '))
        if (!field.empty()) words.push_back(field);
    return words;
}

// Names become XML attributes, XPath literals and C++ identifiers: letters, digits
// and underscores, not starting with a digit.
bool isName(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    // c < 0x80 goes first to keep out letters beyond ASCII that a locale's isalnum could accept.
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return c < 0x80 && (std::isalnum(c) || c == '_'); });
}

// Plain decimal digits up to `max`; false otherwise.
bool decimal(const std::string& text, uint64_t max, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so value cannot wrap. With max 65535 and value 6553, digit 5
        // passes as 65530 / 10 is 6553, while digit 6 fails as 65529 / 10 is 6552. max must be at
        // least 9, or max - digit could wrap.
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Bytes after a UTF-8 lead byte; -1 for a byte that leads nothing.
int continuationsAfter(unsigned char lead) {
    if (lead < 0x80) return 0;
    // C0 and C1 could only start overlong forms and F5 upwards only points past U+10FFFF, so they
    // lead nothing; neither do the continuation bytes 80 to BF.
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return -1;
}

// Well-formed UTF-8, as the file declares its text: no overlong form, no surrogate,
// nothing beyond U+10FFFF.
bool isUtf8(const std::string& text) {
    // Smallest code point that needs each number of continuation bytes; a lower one is an overlong
    // form.
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    for (size_t k = 0; k < text.size();) {
        const auto lead = static_cast<unsigned char>(text[k]);
        const int extra = continuationsAfter(lead);
        if (extra < 0 || text.size() - k <= static_cast<size_t>(extra)) return false;
        // The shift leaves the lead's payload bits: 0x1F for one continuation, 0x0F for two, 0x07
        // for three. E2 82 AC starts at 0x2, becomes 0x82 and then 0x20AC, above least[2].
        uint32_t point = extra == 0 ? lead : lead & (0x3Fu >> extra);
        for (int i = 1; i <= extra; ++i) {
            const auto next = static_cast<unsigned char>(text[k + static_cast<size_t>(i)]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        if (point < least[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        k += static_cast<size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

namespace {

// One line's fault, thrown by fail and caught by read, which goes on with the next.
struct LineFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

Layout Layout::read(std::istream& in, const std::string& source) {
    Layout layout;
    layout.source_ = source;
    std::string text;
    size_t line = 0;
    while (std::getline(in, text)) {
        try {
            // ++line runs before readLine() is entered, so the count stays right when the line
            // throws; comments and blank lines count too. Only LineFault is caught, other
            // exceptions end the reading.
            layout.readLine(text, ++line);
        } catch (const LineFault& fault) {
            layout.faults_.push_back(fault.what());
        }
    }
    if (in.bad()) throw std::runtime_error(source + ": could not be read");
    // What a refused line left out would be missing too: completeness is checked once
    // every line was taken.
    if (layout.faults_.empty()) layout.checkComplete();
    // Runs even after faults, as it needs only the three settings it compares.
    layout.checkFamily();
    if (!layout.faults_.empty()) throw LayoutError(layout.faults_);
    return layout;
}

std::string Layout::located(size_t line, const std::string& what) const {
    return source_ + (line ? ":" + std::to_string(line) : "") + ": " + what;
}

void Layout::fail(size_t line, const std::string& what) const {
    throw LineFault(located(line, what));
}

void Layout::note(size_t line, const std::string& what) { faults_.push_back(located(line, what)); }

// Lines count from 1, so 0 can mean that the setting was not seen.
size_t Layout::lineOf(const std::string& setting) const {
    for (const Setting& seen : settingsSeen_)
        if (seen.key == setting) return seen.line;
    return 0;
}

void Layout::readLine(const std::string& raw, size_t line) {
    const std::string text = trimmed(raw);
    if (text.empty() || text[0] == '#') return;
    // A line is a setting when its first colon comes before its first comma. Without a comma
    // find() gives npos, the largest value, so "brand: siemens" is a setting, and a value may
    // itself hold commas and colons. Other lines are tried as register lines, where a wrong number
    // of fields is refused.
    const size_t colon = text.find(':');
    if (colon != std::string::npos && colon < text.find(','))
        readSetting(lowered(trimmed(text.substr(0, colon))), trimmed(text.substr(colon + 1)), line);
    else
        readRegister(text, line);
}

void Layout::readSetting(const std::string& key, const std::string& value, size_t line) {
    if (!oneOf(SETTINGS, key))
        fail(line, "unknown setting '" + key + "' (accepted: " + listOf(SETTINGS) + ")");
    // Leaves before the check for a second setting because devices may come once per class;
    // readDevices() keeps that rule itself.
    if (key == "devices") return readDevices(value, line);
    if (lineOf(key) != 0)
        fail(line, "second '" + key + "' setting (line " + std::to_string(lineOf(key)) + ")");
    // Recorded before the value is checked, so a later line with the same key is a second one even
    // if this value is refused.
    settingsSeen_.push_back({key, line});
    if (value.empty()) fail(line, "'" + key + "' has no value");
    if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20; }))
        fail(line, "'" + key + "' holds a control character");
    if (!isUtf8(value)) fail(line, "'" + key + "' is not UTF-8 text, as the file declares");
    if (key == "brand") brand = lowered(value);
    if (key == "system") system = lowered(value);
    if (key == "model") model = lowered(value);
    if (key == "mode") mode = lowered(value);
    if (key == "domain") domain = value;
    if (key == "owner") owner = value;
    if (key == "date") date = value;
    uint64_t address = 0;
    if (key == "address") {
        if (!decimal(value, 65534, address) || address % 2 != 0)
            fail(line, "address '" + value + "' is not an even decimal number up to 65534");
        baseAddress = static_cast<int64_t>(address);
    }
    if (key == "mode" && mode != "block_mode" && mode != "device_mode")
        fail(line, "mode '" + value + "' is not one of block_mode, device_mode");
}

void Layout::readDevices(const std::string& value, size_t line) {
    const std::vector<std::string> words = wordsOf(value);
    if (words.size() < 2) fail(line, "'devices' expects a class and at least one label");
    // Makes the class if no line named it before, so devices and register lines may come in either
    // order. The reference stays valid as nothing below adds a class.
    Class& owner = classNamed(words[0], line);
    if (!owner.devices.empty()) fail(line, "second 'devices' line of class " + owner.name);
    for (size_t k = 1; k < words.size(); ++k) {
        if (!isName(words[k]))
            fail(line,
                 "device label '" + words[k] + "' is not a name (letters, digits, underscores)");
        for (const Class& other : classes)
            if (std::find(other.devices.begin(), other.devices.end(), words[k]) !=
                other.devices.end())
                fail(line, "device label " + words[k] + " given twice");
        if (words[k] == "VexlorHeader")
            fail(line, "the label VexlorHeader is the generated header device's");
        // Added one by one, so that the search above also finds a label repeated within this line.
        owner.devices.push_back(words[k]);
    }
}

void Layout::readRegister(const std::string& text, size_t line) {
    const std::vector<std::string> f = fieldsOf(text, ',');
    // string-len and synchro may be left off; an empty field still counts, so
    // "Pump,Status,read-only,speed,float32,1,,none" has 8.
    if (f.size() < 6 || f.size() > 8)
        fail(line, "expects class,block,mode,register,format,shape[,string-len[,synchro]]");
    Class& owner = classNamed(f[0], line);
    if (!isName(f[1])) fail(line, "block name '" + f[1] + "' is not a name");
    if (f[1] == "VexlorHeaderBlock") fail(line, "the block VexlorHeaderBlock is the header's");
    const std::string blockMode = lowered(f[2]);
    if (!oneOf(MODES, blockMode))
        fail(line, "block mode '" + f[2] + "' is not one of " + listOf(MODES));
    const Register reg = registerOf(f, line);
    // The library refuses what its block's direction cannot carry: an upload to the
    // controller of a read-only block, a download of a write-only one.
    if ((blockMode == "read-only" && reg.synchro == "slave") ||
        (blockMode == "write-only" && reg.synchro == "master"))
        fail(line, "a " + reg.synchro + " register cannot be in a " + blockMode + " block (" +
                       (reg.synchro == "slave" ? "a slave register is sent to the controller"
                                               : "a master register is received from it") +
                       ")");
    // Register names are unique over all blocks of a class, so the same name in a second block is
    // refused too. Done before blockOf(), which could otherwise add a block for a refused
    // register.
    for (const Block& block : owner.blocks)
        for (const Register& other : block.registers)
            if (other.name == reg.name)
                fail(line, "register " + reg.name + " already in class " + owner.name + " (line " +
                               std::to_string(other.line) + ")");
    blockOf(owner, f[1], blockMode, line).registers.push_back(reg);
}

// The register fields of a line: name, format, shape, string-len, synchro.
Layout::Register Layout::registerOf(const std::vector<std::string>& f, size_t line) const {
    Register reg;
    reg.line = line;
    reg.name = f[3];
    if (!isName(reg.name)) fail(line, "register name '" + reg.name + "' is not a name");
    const std::string word = lowered(f[4]);
    for (const FormatWord& entry : FORMAT_WORDS)
        if (word == entry.word) reg.format = entry.format;
    if (reg.format.empty()) fail(line, "format '" + f[4] + "' is not one of " + formatWords());
    const std::vector<std::string> dims = fieldsOf(f[5], 'x');
    uint64_t dim1 = 0;
    // Stays 1 when the shape has one number: "4" gives 4 by 1 and "2x3" gives 2 by 3. Only a
    // lower-case x separates.
    uint64_t dim2 = 1;
    // The order of the tests matters: dims[1] is read only once two fields are known to exist.
    if (dims.size() > 2 || !decimal(dims[0], UINT16_MAX, dim1) || dim1 == 0 ||
        (dims.size() == 2 && (!decimal(dims[1], UINT16_MAX, dim2) || dim2 == 0)))
        fail(line, "shape '" + f[5] + "' is not N or NxM with N, M from 1 to 65535");
    reg.dim1 = static_cast<uint32_t>(dim1);
    reg.dim2 = static_cast<uint32_t>(dim2);
    const std::string length = f.size() > 6 ? f[6] : "";
    if (reg.format == "string" &&
        (!decimal(length, 65534, reg.stringLength) || reg.stringLength == 0))
        fail(line, "string register " + reg.name + " needs a string-len from 1");
    if (reg.format != "string" && !length.empty())
        fail(line, "string-len is for string registers only");
    reg.synchro = f.size() > 7 && !f[7].empty() ? lowered(f[7]) : "none";
    // A word missing from the list can only have come from f[7], as the default is in it, so the
    // message may read that field.
    if (!oneOf(SYNCHROS, reg.synchro))
        fail(line, "synchro '" + f[7] + "' is not one of " + listOf(SYNCHROS));
    return reg;
}

// The class's block of that name, made on its first line; one block name per
// controller, one mode per block.
Layout::Block& Layout::blockOf(Class& owner, const std::string& name, const std::string& mode,
                               size_t line) {
    for (Block& block : owner.blocks) {
        if (block.name != name) continue;
        if (block.mode != mode) fail(line, "block " + name + " was " + block.mode + " before");
        return block;
    }
    for (const Class& other : classes)
        for (const Block& block : other.blocks)
            if (block.name == name)
                fail(line, "block " + name + " already in class " + other.name +
                               ": a controller finds blocks by name alone");
    owner.blocks.push_back({name, mode, {}});
    // The reference holds until the next block is added to this class, so the caller appends its
    // register at once.
    return owner.blocks.back();
}

Layout::Class& Layout::classNamed(const std::string& name, size_t line) {
    if (!isName(name)) fail(line, "class name '" + name + "' is not a name");
    if (name == "VexlorHeaderClass") fail(line, "the class VexlorHeaderClass is the header's");
    for (Class& known : classes)
        if (known.name == name) return known;
    // Keeps the line of the first mention for checkComplete(). Growing the vector can move the
    // classes, so references from earlier calls may not survive this.
    classes.push_back({name, {}, {}, line});
    return classes.back();
}

void Layout::checkComplete() {
    // Only these four are required: domain, address and owner have defaults, and an empty date has
    // its own meaning.
    for (const char* key : {"brand", "system", "model", "mode"})
        if (lineOf(key) == 0) note(0, std::string("no '") + key + "' setting");
    if (classes.empty()) note(0, "no register line");
    for (const Class& c : classes) {
        if (c.blocks.empty()) note(c.line, "class " + c.name + " has devices but no register");
        if (c.devices.empty()) note(c.line, "class " + c.name + " has no 'devices' line");
    }
}

// The brand, system and model of one family; a fault names the line of the word that
// does not fit.
void Layout::checkFamily() {
    if (lineOf("brand") == 0 || lineOf("system") == 0 || lineOf("model") == 0) return;
    try {
        const FamilyRules rules(brand, system, model);
        (void)rules;
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        const char* const keys[] = {"system", "model"};
        size_t line = lineOf("brand");
        // rfind() from position 0 tests for a prefix: a message that starts with "model '" goes to
        // the model line, and one that starts with neither key stays at the brand line. Other
        // wording in the library's messages would change the line reported.
        for (const char* key : keys)
            if (what.rfind(std::string(key) + " '", 0) == 0) line = lineOf(key);
        note(line, what);
    }
}

}  // namespace VexlorCli
