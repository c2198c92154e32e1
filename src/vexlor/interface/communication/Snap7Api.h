#ifndef VEXLOR_INTERFACE_COMMUNICATION_SNAP7API_H
#define VEXLOR_INTERFACE_COMMUNICATION_SNAP7API_H

#include <cstdint>
#include <string>

namespace Vexlor {

// The Snap7 client calls the library makes. Snap7 ships two header flavours that
// differ in a few signatures, and its headers bring `using namespace std` next to a
// typedef `byte`, which breaks C++17 code: they are included by Snap7Api.cpp alone.
class Snap7Api {
public:
    // A Snap7 client handle (Snap7's S7Object).
    using Client = uintptr_t;

    struct OrderCode {
        std::string code;
        uint8_t v1 = 0;
        uint8_t v2 = 0;
        uint8_t v3 = 0;
    };

    struct CpuInfo {
        std::string moduleTypeName;
        std::string serialNumber;
        std::string asName;
        std::string copyright;
        std::string moduleName;
    };

    struct CpInfo {
        int32_t maxPduLength = 0;
        int32_t maxConnections = 0;
        int32_t maxMpiRate = 0;
        int32_t maxBusRate = 0;
    };

    struct Params {
        uint16_t port = 102;
        int32_t pduRequest = 960;
        int32_t connectMs = 2000;
        int32_t replyMs = 2000;
    };

    // Every call below returns 0 on success, a Snap7 error number otherwise.
    static Client create() noexcept;
    static void destroy(Client& client) noexcept;
    static int connectTo(Client client, const std::string& address, int rack, int slot) noexcept;
    static int setParams(Client client, const Params& params) noexcept;
    // The PDU size agreed with the controller; 0 when not connected.
    static int negotiatedPdu(Client client) noexcept;
    static int disconnect(Client client) noexcept;
    static int dbRead(Client client, int dbNumber, int start, int size, void* data) noexcept;
    static int dbWrite(Client client, int dbNumber, int start, int size, void* data) noexcept;
    static int getOrderCode(Client client, OrderCode& orderCode);
    static int getCpuInfo(Client client, CpuInfo& cpuInfo);
    static int getCpInfo(Client client, CpInfo& cpInfo) noexcept;
    static int getPlcStatus(Client client, int& status) noexcept;
    static std::string errorText(int err);
    // Whether an error number tells of a link that cannot serve another request (a TCP or
    // ISO error, a time-out among them): a Snap7 client never connects again by itself,
    // and after a time-out the late reply would be taken for the next request's. An error
    // of the CPU alone (a missing data block, say) leaves the link usable.
    static bool isLinkError(int err) noexcept;

    Snap7Api() = delete;
};

}  // namespace Vexlor

#endif
