/*
 * Decides whether a name can stand as an identifier in generated C++ code, whether a text is made
 * of plain characters only, and changes the case of names. The functions are independent of each
 * other and keep no state; the case functions return a changed copy and do not check that it is an
 * identifier.
 */
#include "CppName.h"

#include <algorithm>
#include <cctype>

namespace VexlorCli {

namespace {

// Compared with case: "class" is refused, while "Class" passes.
const char* const KEYWORDS[] = {
    "alignas",
    "alignof",
    "and",
    "and_eq",
    "asm",
    "auto",
    "bitand",
    "bitor",
    "bool",
    "break",
    "case",
    "catch",
    "char",
    "char16_t",
    "char32_t",
    "class",
    "compl",
    "const",
    "constexpr",
    "const_cast",
    "continue",
    "decltype",
    "default",
    "delete",
    "do",
    "double",
    "dynamic_cast",
    "else",
    "enum",
    "explicit",
    "export",
    "extern",
    "false",
    "float",
    "for",
    "friend",
    "goto",
    "if",
    "inline",
    "int",
    "long",
    "mutable",
    "namespace",
    "new",
    "noexcept",
    "not",
    "not_eq",
    "nullptr",
    "operator",
    "or",
    "or_eq",
    "private",
    "protected",
    "public",
    "register",
    "reinterpret_cast",
    "return",
    "short",
    "signed",
    "sizeof",
    "static",
    "static_assert",
    "static_cast",
    "struct",
    "switch",
    "template",
    "this",
    "thread_local",
    "throw",
    "true",
    "try",
    "typedef",
    "typeid",
    "typename",
    "union",
    "unsigned",
    "using",
    "virtual",
    "void",
    "volatile",
    "wchar_t",
    "while",
    "xor",
    "xor_eq",
    // Names the generated code itself relies on.
    "std",
    "Vexlor",
    "VexlorWrapper",
};

// The cast is needed because isalnum is undefined for negative values. Where char is signed, c > 0
// refuses the bytes of accented letters in any locale.
bool isAsciiAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) && c > 0; }

}  // namespace

bool CppName::isIdentifier(const std::string& name) {
    // The first character must be a letter, so "1a" and "_a" are both refused.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])) || name[0] < 0)
        return false;
    // C++ reserves names with a double underscore anywhere in them.
    if (name.find("__") != std::string::npos) return false;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return isAsciiAlnum(c) || c == '_'; }))
        return false;
    return std::find(std::begin(KEYWORDS), std::end(KEYWORDS), name) == std::end(KEYWORDS);
}

bool CppName::isPlainText(const std::string& text) {
    // all_of is true for an empty text, hence the separate test.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isAsciiAlnum(c) || c == '.' || c == '-' || c == '_';
    });
}

std::string CppName::capitalized(const std::string& name) {
    std::string out = name;
    // Changes the first character only: "pumpSpeed" becomes "PumpSpeed". The empty test guards
    // out[0].
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

std::string CppName::upper(const std::string& name) {
    std::string out = name;
    // Digits and underscores stay as they are: "Pump_1" becomes "PUMP_1".
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

}  // namespace VexlorCli
