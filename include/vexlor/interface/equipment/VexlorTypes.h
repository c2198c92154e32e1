#ifndef VEXLOR_INTERFACE_EQUIPMENT_VEXLORTYPES_H
#define VEXLOR_INTERFACE_EQUIPMENT_VEXLORTYPES_H

#include <string>

#include <vexlor/interface/utility/Export.h>

namespace Vexlor {

/// Direction seen from the client: Output is written to the controller, Input read.
enum AccessType { Output = 0, Input = 1, InOut = 2 };

/// Which side owns a retentive register's value.
enum SynchroType { Master = 0, Slave = 1, No = 2 };

/// Which synchronization a connection performs when it opens.
enum SynchroMode { NO_SYNCHRO = 0, MASTER_SYNCHRO = 1, SLAVE_SYNCHRO = 2, FULL_SYNCHRO = 3 };

enum FormatType {
    uInt8 = 0,
    Int8 = 1,
    uInt16 = 2,
    Int16 = 3,
    uInt32 = 4,
    Int32 = 5,
    Float32 = 6,
    Date = 7,
    uInt64 = 8,
    Int64 = 9,
    Float64 = 10,
    String = 11,
    /// Older names, kept for existing clients.
    uChar = uInt8,
    Char = Int8,
    uShort = uInt16,
    Short = Int16,
    uLong = uInt32,
    Long = Int32,
    Float = Float32
};

extern VEXLOR_API const char* const FormatTypeString[12];
extern VEXLOR_API const char* const SynchroTypeString[3];

/// The synchro keyword of a register: "master", "slave" or "none", in any letter case.
/// findSynchroType lowers `keyword` and tells whether it is one; whichSynchroType raises
/// DATA_UNKNOWN_SYNCHRO_TYPE for another word.
bool findSynchroType(std::string& keyword, SynchroType& type);
SynchroType whichSynchroType(std::string keyword);

inline bool withInputAccess(AccessType accessType) noexcept { return accessType != Output; }
inline bool withOutputAccess(AccessType accessType) noexcept { return accessType != Input; }

}  // namespace Vexlor

#endif
