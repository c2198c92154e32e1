/*
 * Gives the format and synchro enums their display texts and parses synchro keywords, the throwing
 * parser being built on the one that returns a bool.
 */
#include <vexlor/interface/equipment/VexlorTypes.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <utility>

namespace Vexlor {

// Indexed by the enum value, so the order must follow FormatType: Date is 7 and picks the eighth
// entry.
const char* const FormatTypeString[12] = {"uInt8",  "Int8",  "uInt16",  "Int16",
                                          "uInt32", "Int32", "Float32", "Date",
                                          "uInt64", "Int64", "Float64", "String"};

// Not the parsed keywords: No prints as "NoSynchro" but is read from "none".
const char* const SynchroTypeString[3] = {"Master", "Slave", "NoSynchro"};

bool findSynchroType(std::string& keyword, SynchroType& type) {
    static const std::pair<const char*, SynchroType> keywords[] = {
        {"master", Master}, {"slave", Slave}, {"none", No}};
    StringUtilities::toLower(keyword);
    for (const auto& entry : keywords) {
        if (keyword != entry.first) continue;
        type = entry.second;
        return true;
    }
    // `type` is left untouched here, while `keyword` stays lowered.
    return false;
}

SynchroType whichSynchroType(std::string keyword) {
    SynchroType type = No;
    // Works on the by-value copy, so the exception carries the lowered word.
    if (!findSynchroType(keyword, type))
        throw VexlorException(VEXLOR_HERE, DATA_UNKNOWN_SYNCHRO_TYPE, keyword);
    return type;
}

}  // namespace Vexlor
