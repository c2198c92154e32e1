#ifndef VEXLOR_INTERFACE_COMMUNICATION_S7DIAGNOSTICS_H
#define VEXLOR_INTERFACE_COMMUNICATION_S7DIAGNOSTICS_H

#include <vexlor/interface/communication/DiagnosticTypes.h>

#include <cstddef>
#include <cstdint>

namespace Vexlor {

// The diagnostics records from the SZLs that hold them. Each takes the SZL as it came
// (its 4-byte header, then its records) and returns false, leaving the record as it
// was, when the SZL is too short for the fields.
class S7Diagnostics {
public:
    struct SzlId {
        uint16_t id;
        uint16_t index;
    };
    static constexpr SzlId orderCodeSzl{0x0011, 0x0000};
    static constexpr SzlId cpuInfoSzl{0x001C, 0x0000};
    static constexpr SzlId cpInfoSzl{0x0131, 0x0001};
    static constexpr SzlId statusSzl{0x0424, 0x0000};

    static bool decodeOrderCode(const uint8_t* szl, size_t length, UnitCodeType& record);
    static bool decodeCpuInfo(const uint8_t* szl, size_t length, CPUInfoType& record);
    static bool decodeCpInfo(const uint8_t* szl, size_t length, CPInfoType& record);
    static bool decodeStatus(const uint8_t* szl, size_t length, UnitStatusType& record);

    // The DEBUG record of a record received, the same for every S7 engine.
    static void logReceived(const UnitCodeType& record);
    static void logReceived(const UnitStatusType& record);
    static void logReceived(const CPUInfoType& record);
    static void logReceived(const CPInfoType& record);

    S7Diagnostics() = delete;
};

}  // namespace Vexlor

#endif
