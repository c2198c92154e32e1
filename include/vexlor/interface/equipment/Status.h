#ifndef VEXLOR_INTERFACE_EQUIPMENT_STATUS_H
#define VEXLOR_INTERFACE_EQUIPMENT_STATUS_H

#include <vexlor/interface/utility/Export.h>

#include <string>

namespace Vexlor {

enum ConnectionStatus { Connected = 0, Disconnected = 1, Undefined = 2 };
enum PLCStatus { On = 0, Off = 1, Unknown = 2 };

extern VEXLOR_API const char* const ConnectionStatusString[3];
extern VEXLOR_API const char* const PLCStatusString[3];

/// The last known state of a controller's link and of the controller itself; the
/// controller updates it whenever its connection opens or closes.
///
/// Threads: read it while no connect, disconnect or transfer of its controller runs.
class VEXLOR_API Status {
public:
    Status() noexcept = default;
    virtual ~Status() = default;

    ConnectionStatus getConnectionStatus() const noexcept { return connStatus_; }
    PLCStatus getPLCStatus() const noexcept { return plcStatus_; }
    std::string getConnectionStatusAsString() const;
    std::string getPLCStatusAsString() const;

private:
    friend class PLC;

    ConnectionStatus connStatus_ = Undefined;
    PLCStatus plcStatus_ = Unknown;
};

}  // namespace Vexlor

#endif
