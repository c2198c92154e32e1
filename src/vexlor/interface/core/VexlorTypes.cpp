/*
 * Defines the texts of the element formats and synchro types as constant tables of 12 and 3
 * entries.
 */
#include <vexlor/interface/core/VexlorTypes.h>

namespace Vexlor {

const char* const FormatTypeString[12] = {"uInt8",   "Int8",   "uInt16", "Int16",
                                          "uInt32",  "Int32",  "Float32", "Date",
                                          "uInt64",  "Int64",  "Float64", "String"};

const char* const SynchroTypeString[3] = {"Master", "Slave", "NoSynchro"};

}  // namespace Vexlor
