#ifndef VEXLOR_PROTOCOL_MODBUS_IEMDB_H
#define VEXLOR_PROTOCOL_MODBUS_IEMDB_H

// Interface level of the Modbus/TCP client layer, as the Modbus connection uses it: one
// channel per TCP connection to port 502, unit id 1, 2 s for every reply. The functions
// return 0 (or a channel) on success and a negative error number of IeGetErrorMessage
// otherwise; they never throw.

#include <cstdint>

// What IeMdbOpen returns when every channel the limit allows is taken.
constexpr int IE_CHANNEL_TABLE_FULL = -107;

// The channel table: 64 channels at first, more as they are taken; 0, or -1 when it
// exists already.
int IeMdbInit();
int IeMdbExit();
// Channels open at once at most; 0 (the default) for as many as the process has
// descriptors. 0, or -2 for a negative limit.
int IeMdbSetChannelLimit(int limit);
// The limit in force: the one set, or the descriptor limit when lower or none is set.
int IeMdbChannelLimit();

// A channel to hostName (or plcIP without a name), proven by reading the register at
// word baseAddress / 2. The channel, or -2 (no host), IE_CHANNEL_TABLE_FULL, -3 (unknown
// host, no memory for a channel, no connection, no valid reply).
int IeMdbOpen(const char* hostName, const char* plcIP, int32_t baseAddress);
// 0, or -4 for a channel outside the table.
int IeMdbClose(int cid);

// dataSize bytes from word address dataOfs, in host order; 0, or -6. See read_bdata and
// write_bdata for odd sizes. A size of 0 sends nothing.
int IeMBreadData(int cid, uint16_t dataOfs, uint16_t dataSize, void* dataBuffer);
int IeMBwriteData(int cid, uint16_t dataOfs, uint16_t dataSize, const void* dataBuffer);

#endif
