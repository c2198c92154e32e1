#ifndef VEXLOR_INTERFACE_COMMUNICATION_DIAGNOSTICTYPES_H
#define VEXLOR_INTERFACE_COMMUNICATION_DIAGNOSTICTYPES_H

#include <cstdint>
#include <string>

namespace Vexlor {

// Diagnostics records a controller's connection fills on request.

struct UnitCodeType {
    std::string code;     // order code
    std::string version;  // "V1.V2.V3", each part in decimal
};

struct UnitStatusType {
    int32_t status = 0;  // CPU status number as the controller reports it
};

struct CPUInfoType {
    std::string moduleName;
    std::string moduleTypeName;
    std::string serialNumber;
    std::string asName;
    std::string copyright;
};

struct CPInfoType {
    int32_t maxPduLength = 0;
    int32_t maxConnections = 0;
    int32_t maxMPIRate = 0;
    int32_t maxBusRate = 0;
};

}  // namespace Vexlor

#endif
