#ifndef VEXLOR_PROTOCOL_MODBUS_MB_TCP_H
#define VEXLOR_PROTOCOL_MODBUS_MB_TCP_H

// Transport level of the Modbus/TCP client layer: a process-wide table of numbered
// channels ("nodes"), each a ModbusContext that connects to one server on its first
// request. The table holds only what must be shared: which numbers are taken, by which
// context. Plain functions: they return counts, node numbers or MbError numbers and never
// throw.

#include <vexlor/protocol/modbus/ModbusContext.h>
#include <vexlor/protocol/modbus/ModbusSeam.h>
#include <vexlor/protocol/modbus/mb_error.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

namespace Vexlor::Protocol {

// Creates the node table with nd_count free nodes (nd_count), or MB_FAILED when it exists
// already. The table grows by 64 nodes when every node is taken, up to the limits.
int modbus_init(int nd_count);
// Nodes taken at once at most (0: as many as the process has descriptors); kept across
// modbus_done. MB_OK, or MB_FAILED for a negative limit.
int modbus_set_node_limit(int limit);
// The limit in force: the one set, or the descriptor limit when that is lower or none is set.
int modbus_node_limit();
// Nodes the table holds now, taken or free; 0 without a table.
int modbus_node_count();
// Closes every node and frees the table; MB_FAILED without a table.
int modbus_done();

// Takes a free node as a client of host (a name or a dotted address) and service (a port
// number or service name, "502" when null); no traffic yet. close_on_silence: the node's
// connection closes at modbus_silence_init. seam null: the library's own. Returns the node,
// MB_TABLE_FULL, or MB_FAILED.
int modbus_connect(const char* host, const char* service, bool close_on_silence,
                   std::shared_ptr<ModbusSeam> seam = nullptr);
// Closes the node's connection and frees the node; MB_FAILED for a node outside the table.
int modbus_close(int nd);
// The node's context, or null for a free node or one outside the table.
std::shared_ptr<ModbusContext> modbus_context(int nd);
// Gives a taken node another seam (null: the library's own); MB_OK or MB_FAILED.
int modbus_set_seam(int nd, std::shared_ptr<ModbusSeam> seam);
// The time a node's connection may take to open (2 s until set); MB_OK or MB_FAILED.
int modbus_set_connect_timeout(int nd, const struct timespec* timeout);
// The most one whole transfer of the node may take (30 s until set), above 0; MB_OK or
// MB_FAILED.
int modbus_set_transfer_timeout(int nd, double seconds);
// Whether a write of several requests sends its first one last (off until set); MB_OK
// or MB_FAILED.
int modbus_set_first_request_last(int nd, bool last);
// The TCP keep-alive of the node's connections (none until set); MB_OK or MB_FAILED.
int modbus_set_keep_alive(int nd, const TcpTransport::KeepAlive& keepAlive);
// The unit id (0 to 255) the node's requests address, 1 until set; MB_OK or MB_FAILED.
int modbus_set_unit(int nd, int unit);

// Sends one frame on the node (see ModbusContext::send), connecting first when it has no
// connection. data_length, or MB_FAILED after closing the connection.
int modbus_write(int nd, const uint8_t* data, size_t data_length, uint16_t transaction_id);
// Closes the node's connection, if any; the node reconnects on its next request.
// MB_FAILED for a node outside the table.
int close_connection(int nd);
// Closes the connection of every node that closes on silence.
int modbus_silence_init();

}  // namespace Vexlor::Protocol

#endif
