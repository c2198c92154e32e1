/*
 * Turns the two states into text by using the enumerator as an index, so both tables must follow
 * enum order.
 */
#include <vexlor/interface/equipment/Status.h>

namespace Vexlor {

const char* const ConnectionStatusString[3] = {"Connected", "Disconnected", "Undefined"};
const char* const PLCStatusString[3] = {"On", "Off", "Unknown"};

std::string Status::getConnectionStatusAsString() const {
    return ConnectionStatusString[connStatus_];
}

std::string Status::getPLCStatusAsString() const { return PLCStatusString[plcStatus_]; }

}  // namespace Vexlor
