#ifndef VEXLOR_PROTOCOL_S7_S7_PDU_H
#define VEXLOR_PROTOCOL_S7_S7_PDU_H

// Frames of the S7 protocol over ISO-on-TCP, built byte by byte and checked field by
// field. Builders write into a buffer the caller sizes with the *_SIZE constants and
// return the length. Parsers take one S7 PDU (what follows the COTP data header) and
// read nothing before its length has been checked.

#include <vexlor/protocol/s7/s7_error.h>

#include <cstddef>
#include <cstdint>

namespace Vexlor {

constexpr size_t S7_TPKT_SIZE = 4;
constexpr size_t S7_COTP_DT_SIZE = 3;
constexpr size_t S7_ISO_HEADER_SIZE = S7_TPKT_SIZE + S7_COTP_DT_SIZE;
constexpr size_t S7_CONNECT_REQUEST_SIZE = 22;
constexpr size_t S7_SETUP_REQUEST_SIZE = 18;
constexpr size_t S7_READ_REQUEST_SIZE = 24;
constexpr size_t S7_WRITE_REQUEST_HEADER_SIZE = 28;  // the data follows
constexpr size_t S7_SZL_REQUEST_SIZE = 26;
// A read reply carries at most PDU - 18 bytes; a write request PDU - 28.
constexpr size_t S7_READ_OVERHEAD = 18;
constexpr size_t S7_WRITE_OVERHEAD = 28;
constexpr uint32_t S7_MAX_BYTE_ADDRESS = 0x1FFFFF;  // 24-bit bit address

// TPKT header: version 3 and a length that can hold the COTP header; the frame length.
S7Error s7_check_tpkt(const uint8_t* header, size_t& frameLength) noexcept;

// COTP connection request of a PG connection: local TSAP 0x0100, remote TSAP
// 0x01, rack * 32 + slot.
size_t s7_build_connect_request(uint8_t* out, int rack, int slot) noexcept;
// The COTP part of the answer (after the TPKT header): a connection confirm.
S7Error s7_check_connect_confirm(const uint8_t* cotp, size_t length) noexcept;

// Writes the TPKT and COTP data headers in front of an S7 PDU of pduLength bytes.
void s7_put_iso_header(uint8_t* out, size_t pduLength) noexcept;

size_t s7_build_setup(uint8_t* out, uint16_t reference, uint16_t jobs, uint16_t pduSize) noexcept;
size_t s7_build_read(uint8_t* out, uint16_t reference, uint16_t db, uint32_t start,
                     uint16_t count) noexcept;

// Several DB areas in one read: a request of 12 bytes plus 12 per item, a reply of 14
// plus, per item, 4 and its bytes, padded to even but for the last. 20 items at most,
// as S7 CPUs take.
struct S7ReadItem {
    uint16_t db = 0;
    uint32_t start = 0;
    uint16_t count = 0;
};
constexpr size_t S7_MAX_READ_ITEMS = 20;
constexpr size_t S7_READ_ITEMS_REQUEST_BASE = 12;
constexpr size_t S7_READ_ITEM_REQUEST_SIZE = 12;
constexpr size_t S7_READ_ITEMS_REPLY_BASE = 14;
constexpr size_t S7_READ_ITEM_REPLY_HEADER = 4;
size_t s7_build_read_items(uint8_t* out, uint16_t reference, const S7ReadItem* items,
                           size_t count) noexcept;
// One item of a read reply: its bytes inside the PDU, or the controller's refusal of it
// (code, not 0xFF: the item is missing or out of range).
struct S7ItemReply {
    const uint8_t* data = nullptr;
    uint8_t code = 0;
    bool refused() const noexcept { return code != 0xFF; }
};
// The reply to the items asked, in their order: as many items, each of exactly the bytes
// asked or refused, and nothing after them; S7_CPU_REFUSED (cpuCode) for a refusal of the
// whole request.
S7Error s7_parse_read_items(const uint8_t* pdu, size_t length, const S7ReadItem* items,
                            size_t count, S7ItemReply* replies, uint16_t& cpuCode) noexcept;
// The request header only; the caller puts `count` data bytes after it.
size_t s7_build_write_header(uint8_t* out, uint16_t reference, uint16_t db, uint32_t start,
                             uint16_t count) noexcept;
size_t s7_build_szl_first(uint8_t* out, uint16_t reference, uint16_t id, uint16_t index) noexcept;
size_t s7_build_szl_next(uint8_t* out, uint16_t reference, uint8_t sequence) noexcept;

// The reference of a reply whose header is sound (protocol id, a reply type, lengths
// that add up to the PDU's); S7_MALFORMED otherwise.
S7Error s7_reply_reference(const uint8_t* pdu, size_t length, uint16_t& reference) noexcept;

struct S7Setup {
    uint16_t jobsCalling = 0;
    uint16_t jobsCalled = 0;
    uint16_t pduSize = 0;
};
S7Error s7_parse_setup(const uint8_t* pdu, size_t length, S7Setup& setup,
                       uint16_t& cpuCode) noexcept;

// A read reply of exactly `count` bytes: `data` points at them inside the PDU.
S7Error s7_parse_read(const uint8_t* pdu, size_t length, uint16_t count, const uint8_t*& data,
                      uint16_t& cpuCode) noexcept;
S7Error s7_parse_write(const uint8_t* pdu, size_t length, uint16_t& cpuCode) noexcept;

// Several DB areas in one write: a request of 12 bytes plus, per item, 12 and 4 and its
// bytes, padded to even but for the last; the reply carries a return code per item.
constexpr size_t S7_WRITE_ITEMS_REQUEST_BASE = 12;
constexpr size_t S7_WRITE_ITEM_DATA_HEADER = 4;
size_t s7_build_write_items(uint8_t* out, uint16_t reference, const S7ReadItem* items,
                            const uint8_t* const* data, size_t count) noexcept;
// The return codes of the items written, in their order (0xFF: written); S7_CPU_REFUSED
// (cpuCode) for a refusal of the whole request.
S7Error s7_parse_write_items(const uint8_t* pdu, size_t length, size_t count, uint8_t* codes,
                             uint16_t& cpuCode) noexcept;

struct S7SzlPart {
    const uint8_t* data = nullptr;  // the SZL bytes of this part
    size_t length = 0;
    uint8_t sequence = 0;  // to name in the request for the next part
    bool last = true;
};
// `first`: the answer to s7_build_szl_first, whose data begins with the SZL id and index.
S7Error s7_parse_szl(const uint8_t* pdu, size_t length, bool first, S7SzlPart& part,
                     uint16_t& cpuCode) noexcept;

}  // namespace Vexlor

#endif
