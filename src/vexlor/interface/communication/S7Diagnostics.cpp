/*
 * Turns raw SZL bytes into diagnostics records and logs them. Each decoder first checks the length
 * against the end of its last fixed field, then reads fields at fixed offsets, with numbers stored
 * high byte first. No state is kept, so the caller must keep the buffer unchanged only while a
 * decoder runs.
 */
#include <vexlor/interface/communication/S7Diagnostics.h>
#include <vexlor/interface/utility/Log.h>

#include <string>

namespace Vexlor {

namespace {

// A text field of the SZL, ending at its first zero byte.
std::string fieldText(const uint8_t* szl, size_t at, size_t size) {
    // The size test comes first, so a field without a zero byte yields all its bytes and the scan
    // stays inside the field.
    size_t length = 0;
    while (length < size && szl[at + length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(szl + at), length);
}

// Each high byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
// fit a signed int. Bytes 00 00 01 02 give 258.
uint32_t get32(const uint8_t* in) noexcept {
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | in[3];
}

}  // namespace

bool S7Diagnostics::decodeOrderCode(const uint8_t* szl, size_t length, UnitCodeType& record) {
    // The order code is in the first record; the version in the last three bytes.
    if (length < 26) return false;
    record.code = fieldText(szl, 6, 20);
    // The version is found from the end, so it moves with the length: at 116 bytes it is bytes 113
    // to 115, and values 3, 2, 1 give "3.2.1".
    record.version = std::to_string(szl[length - 3]) + "." + std::to_string(szl[length - 2]) + "." +
                     std::to_string(szl[length - 1]);
    return true;
}

bool S7Diagnostics::decodeCpuInfo(const uint8_t* szl, size_t length, CPUInfoType& record) {
    // The last field starts at 176 and takes 32 bytes, hence 208. The offsets lie on a 34-byte
    // grid from 6: 40, 108, 142 and 176.
    if (length < 208) return false;
    record.asName = fieldText(szl, 6, 24);
    record.moduleName = fieldText(szl, 40, 24);
    record.copyright = fieldText(szl, 108, 26);
    record.serialNumber = fieldText(szl, 142, 24);
    record.moduleTypeName = fieldText(szl, 176, 32);
    return true;
}

bool S7Diagnostics::decodeCpInfo(const uint8_t* szl, size_t length, CPInfoType& record) {
    if (length < 18) return false;
    // Bytes 01 E0 give 480. The last number fills bytes 14 to 17, hence the minimum of 18.
    record.maxPduLength = szl[6] << 8 | szl[7];
    record.maxConnections = szl[8] << 8 | szl[9];
    record.maxMPIRate = static_cast<int32_t>(get32(szl + 10));
    record.maxBusRate = static_cast<int32_t>(get32(szl + 14));
    return true;
}

// Byte 7 is the only one read. The result is 0x00, 0x08 or 0x04; a status of 0x03, for example,
// becomes 0x04.
bool S7Diagnostics::decodeStatus(const uint8_t* szl, size_t length, UnitStatusType& record) {
    if (length < 8) return false;
    constexpr uint8_t unknown = 0x00;
    constexpr uint8_t run = 0x08;
    constexpr uint8_t stop = 0x04;
    const uint8_t status = szl[7];
    // Old CPUs report STOP as 0x03; every other value is taken for STOP too.
    record.status = status == unknown || status == run ? status : stop;
    return true;
}

// S7Connection::readRecord picks among these overloads by its record type, so a new type read that
// way needs its own.
void S7Diagnostics::logReceived(const UnitCodeType& record) {
    VEXLOR_LOG(DEBUG) << "Unit order-code received: " << record.code << ", " << record.version;
}

void S7Diagnostics::logReceived(const UnitStatusType& record) {
    VEXLOR_LOG(DEBUG) << "Unit status received: " << record.status;
}

void S7Diagnostics::logReceived(const CPUInfoType& record) {
    VEXLOR_LOG(DEBUG) << "CPU info received: " << record.moduleName << ", " << record.moduleTypeName
                      << ", " << record.serialNumber << ", " << record.asName << ", "
                      << record.copyright;
}

void S7Diagnostics::logReceived(const CPInfoType& record) {
    VEXLOR_LOG(DEBUG) << "CP info received: " << record.maxPduLength << ", "
                      << record.maxConnections << ", " << record.maxMPIRate << ", "
                      << record.maxBusRate;
}

}  // namespace Vexlor
