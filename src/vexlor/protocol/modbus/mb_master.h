#ifndef VEXLOR_PROTOCOL_MODBUS_MB_MASTER_H
#define VEXLOR_PROTOCOL_MODBUS_MB_MASTER_H

// Master level of the Modbus/TCP client layer: reads of holding registers (function 3)
// and writes of multiple registers (function 16), split into requests of as many
// registers as the protocol lets one carry. Registers travel big-endian and sit in the caller's
// buffer in host order.

#include <vexlor/protocol/modbus/mb_tcp.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace Vexlor::Protocol {

// Largest number of registers in one request: 125 for a read (a reply of 250 bytes of
// data), 123 for a write (246 bytes in its request), the protocol's limits.
constexpr int MB_MAX_READ_REGISTERS = 125;
constexpr int MB_MAX_WRITE_REGISTERS = 123;

// Byte counts and buffers (the contract for odd counts):
// - count bytes from word address start_addr: the registers start_addr up to the one that
//   holds byte count - 1, which must not lie beyond register 65535.
// - The buffer is the host-order image of those registers. A read of an odd count fills
//   exactly bytes [0, count): the last byte is the first byte of the last register's
//   host-order image; byte count is never touched.
// - A write of an odd count sends the last register as if the caller's byte count were 0,
//   and never reads that byte. The caller's buffer is never changed.
// - Both return count, or MB_TRANSFER_FAILED on any failure: a refused request, no
//   connection, or a reply that does not match its request, after which the channel's
//   connection is closed and the next request opens it again. A request is never
//   repeated. A read that fails after its first request may have filled part of dest.
// - nd: a node of mb_tcp.h, whose unit id the requests address; response_timeout as for
//   ModbusContext::exchange, for each reply, and the whole transfer within that time-out
//   for each of its requests, at most the node's transfer time-out (one reply's at least).
//   The node's lastFailure() tells why a transfer failed.
// One area of a transfer of several: count bytes from word address start, into dest (a
// read) or from source (a write), with the contract above for odd counts.
struct MbArea {
    int start = 0;
    int count = 0;
    uint8_t* dest = nullptr;
    const uint8_t* source = nullptr;
    bool done = false;  // every request answered
    MbFailure failure;  // why it is not done: the server's refusal, or the link's failure
    int written = 0;    // of a write: the bytes its answered requests carried
    int answered = 0;   // its requests answered so far
};

// The requests of every area, up to the node's transactions in flight at once. MB_OK when
// the link stayed in step (an area the server refused has its failure), MB_TRANSFER_FAILED
// when it failed (the areas not done have the link's failure) or an area does not fit.
int read_areas(int nd, MbArea* areas, size_t count, const struct timespec* response_timeout);
int write_areas(int nd, MbArea* areas, size_t count, const struct timespec* response_timeout);

int read_bdata(int nd, int start_addr, int count, void* dest,
               const struct timespec* response_timeout);
int write_bdata(int nd, int start_addr, int count, const void* data,
                const struct timespec* response_timeout);

}  // namespace Vexlor::Protocol

#endif
