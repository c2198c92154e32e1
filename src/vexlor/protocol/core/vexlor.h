#ifndef VEXLOR_PROTOCOL_CORE_VEXLOR_H
#define VEXLOR_PROTOCOL_CORE_VEXLOR_H

// Interface level of the plain-function controller layer: initialization, error texts and
// the reachability test, together with the Modbus/TCP channel functions of iemdb.h and the
// controller date conversions of ie_time.h. Nothing here throws; failures are negative
// error numbers (IeError).

#include <vexlor/protocol/core/ie_time.h>
#include <vexlor/protocol/modbus/iemdb.h>

namespace Vexlor::Protocol {

// Makes the Modbus/TCP channel table, once per process (later calls change nothing).
void IeInit();

// The text of an error number: "No error" for 0, "Unknown IE error" for numbers
// outside the table.
const char* IeGetErrorMessage(int err);

// Whether a controller host answers: a TCP connection attempt to its port 102 for 1 s,
// where a refusal is an answer too. hostName, when given and known, wins over plcIP
// (dotted). 0 when the host answers, -5 when it does not, -2 without a usable address,
// -106 for an unknown name without an address, -1 on a local failure.
int IeRfcPing(const char* hostName, const char* plcIP);

}  // namespace Vexlor::Protocol

#endif
