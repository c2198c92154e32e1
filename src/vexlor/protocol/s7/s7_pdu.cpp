#include <vexlor/protocol/s7/s7_pdu.h>

namespace Vexlor {

namespace {

constexpr uint8_t PROTOCOL_ID = 0x32;
constexpr uint8_t TYPE_JOB = 0x01;
constexpr uint8_t TYPE_ACK = 0x02;
constexpr uint8_t TYPE_ACK_DATA = 0x03;
constexpr uint8_t TYPE_USERDATA = 0x07;
constexpr uint8_t FUNCTION_READ = 0x04;
constexpr uint8_t FUNCTION_WRITE = 0x05;
constexpr uint8_t FUNCTION_SETUP = 0xF0;
constexpr uint8_t AREA_DB = 0x84;
constexpr uint8_t ITEM_OK = 0xFF;
constexpr size_t REQUEST_HEADER_SIZE = 10;
constexpr size_t ACK_HEADER_SIZE = 12;
constexpr size_t USERDATA_HEADER_SIZE = 10;

// Numbers travel high byte first whatever the host's order: 960 becomes 0x03, 0xC0.
void put16(uint8_t* out, uint16_t value) noexcept {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

uint16_t get16(const uint8_t* in) noexcept { return static_cast<uint16_t>(in[0] << 8 | in[1]); }

// The two lengths must match what the caller writes next. The returned 10 is the offset at which
// the parameters begin.
size_t putRequestHeader(uint8_t* out, uint8_t type, uint16_t reference, uint16_t paramLength,
                        uint16_t dataLength) noexcept {
    out[0] = PROTOCOL_ID;
    out[1] = type;
    out[2] = 0;
    out[3] = 0;
    put16(out + 4, reference);
    put16(out + 6, paramLength);
    put16(out + 8, dataLength);
    return REQUEST_HEADER_SIZE;
}

// The item of a DB read or write: bytes from `start`, addressed in bits.
void putDbItem(uint8_t* out, uint16_t db, uint32_t start, uint16_t count) noexcept {
    // Only 24 bits are sent, so start must not exceed S7_MAX_BYTE_ADDRESS; a higher one would lose
    // its top bits. Byte 100 is bit 800, sent as 00 03 20.
    const uint32_t bit = start << 3;
    out[0] = 0x12;  // item of the request
    out[1] = 0x0A;  // its length
    out[2] = 0x10;  // any-type address
    out[3] = 0x02;  // transport size BYTE
    put16(out + 4, count);
    put16(out + 6, db);
    out[8] = AREA_DB;
    out[9] = static_cast<uint8_t>(bit >> 16);
    out[10] = static_cast<uint8_t>(bit >> 8);
    out[11] = static_cast<uint8_t>(bit);
}

// What parseHeader learned; size is the offset of the parameters, 10 or 12 by type. Rely on the
// fields only after S7_OK.
struct Header {
    uint8_t type;
    uint16_t error;
    size_t size;
    uint16_t paramLength;
    uint16_t dataLength;
};

// Rule: the header and the parameter and data lengths it declares fill the PDU exactly.
S7Error parseHeader(const uint8_t* pdu, size_t length, Header& header) noexcept {
    // The length test comes first: it covers each read up to pdu[9], whatever the type turns out
    // to be.
    if (length < REQUEST_HEADER_SIZE || pdu[0] != PROTOCOL_ID) return S7_MALFORMED;
    header.type = pdu[1];
    if (header.type == TYPE_ACK || header.type == TYPE_ACK_DATA) {
        // Acknowledgements have two more header bytes, the error field at offset 10, so they need
        // a second length test before it is read.
        if (length < ACK_HEADER_SIZE) return S7_MALFORMED;
        header.size = ACK_HEADER_SIZE;
        header.error = get16(pdu + 10);
    } else if (header.type == TYPE_USERDATA) {
        header.size = USERDATA_HEADER_SIZE;
        header.error = 0;
    } else {
        return S7_MALFORMED;
    }
    header.paramLength = get16(pdu + 6);
    header.dataLength = get16(pdu + 8);
    // The sum is taken in size_t, so two large 16-bit lengths cannot wrap round to a match. A read
    // reply with 10 bytes gives 12 + 2 + 14 = 28.
    if (header.size + header.paramLength + header.dataLength != length) return S7_MALFORMED;
    return S7_OK;
}

// An answer to a job: ack-data with the function's parameters, or a refusal in the
// header's error field.
S7Error parseJobReply(const uint8_t* pdu, size_t length, Header& header,
                      uint16_t& cpuCode) noexcept {
    const S7Error err = parseHeader(pdu, length, header);
    if (err != S7_OK) return err;
    if (header.type == TYPE_USERDATA) return S7_MALFORMED;
    // Tested before the ack-data check, because a plain ack may carry a refusal; a plain ack
    // without an error answers nothing and ends as malformed.
    if (header.error != 0) {
        cpuCode = header.error;
        return S7_CPU_REFUSED;
    }
    return header.type == TYPE_ACK_DATA ? S7_OK : S7_MALFORMED;
}

}  // namespace

// The caller must have 4 bytes at header. On success frameLength counts them too, so frameLength -
// 4 bytes of the frame are still to be read.
S7Error s7_check_tpkt(const uint8_t* header, size_t& frameLength) noexcept {
    if (header[0] != 3 || header[1] != 0) return S7_MALFORMED;
    frameLength = get16(header + 2);
    // Rule: a frame holds at least its own header and a COTP header of 3 bytes.
    if (frameLength < S7_ISO_HEADER_SIZE) return S7_MALFORMED;
    return S7_OK;
}

size_t s7_build_connect_request(uint8_t* out, int rack, int slot) noexcept {
    // The COTP length 17 is the 22 bytes less the TPKT header and the length byte itself. Rack and
    // slot share the last byte, 3 and 5 bits: rack 1, slot 2 gives 0x22. Larger values keep only
    // their low bits.
    const uint8_t request[S7_CONNECT_REQUEST_SIZE] = {
        3,    0, 0,    S7_CONNECT_REQUEST_SIZE,
        17,                   // COTP header length
        0xE0,                 // connection request
        0,    0,              // destination reference
        0,    1,              // source reference
        0,                    // class 0
        0xC0, 1, 10,          // TPDU size 1024
        0xC1, 2, 0x01, 0x00,  // local TSAP
        0xC2, 2, 0x01, static_cast<uint8_t>((rack & 0x07) << 5 | (slot & 0x1F)),
    };
    for (size_t i = 0; i < S7_CONNECT_REQUEST_SIZE; ++i) out[i] = request[i];
    return S7_CONNECT_REQUEST_SIZE;
}

S7Error s7_check_connect_confirm(const uint8_t* cotp, size_t length) noexcept {
    // Rule: the COTP length byte counts the bytes after it, 6 at least.
    if (length < 7 || cotp[0] + 1u != length) return S7_MALFORMED;
    // Only the high four bits name the type, so the low four are masked off. A well-formed answer
    // of another type counts as a refusal, not as malformed.
    return (cotp[1] & 0xF0) == 0xD0 ? S7_OK : S7_ISO_REFUSED;
}

// The frame length includes these 7 bytes: a PDU of 960 gives 967. The sum has to fit 16 bits. The
// last-unit mark means the whole PDU goes in this one frame.
void s7_put_iso_header(uint8_t* out, size_t pduLength) noexcept {
    out[0] = 3;
    out[1] = 0;
    put16(out + 2, static_cast<uint16_t>(pduLength + S7_ISO_HEADER_SIZE));
    out[4] = 2;     // COTP header length
    out[5] = 0xF0;  // data transfer
    out[6] = 0x80;  // last data unit
}

size_t s7_build_setup(uint8_t* out, uint16_t reference, uint16_t jobs, uint16_t pduSize) noexcept {
    uint8_t* param = out + putRequestHeader(out, TYPE_JOB, reference, 8, 0);
    param[0] = FUNCTION_SETUP;
    param[1] = 0;
    // The same number is asked for both directions; the reply may grant two different ones, so
    // s7_parse_setup returns them separately.
    put16(param + 2, jobs);
    put16(param + 4, jobs);
    put16(param + 6, pduSize);
    return S7_SETUP_REQUEST_SIZE;
}

size_t s7_build_read(uint8_t* out, uint16_t reference, uint16_t db, uint32_t start,
                     uint16_t count) noexcept {
    const S7ReadItem item{db, start, count};
    return s7_build_read_items(out, reference, &item, 1);
}

size_t s7_build_read_items(uint8_t* out, uint16_t reference, const S7ReadItem* items,
                           size_t count) noexcept {
    const size_t paramLength = 2 + S7_READ_ITEM_REQUEST_SIZE * count;
    uint8_t* param =
        out + putRequestHeader(out, TYPE_JOB, reference, static_cast<uint16_t>(paramLength), 0);
    param[0] = FUNCTION_READ;
    param[1] = static_cast<uint8_t>(count);
    for (size_t i = 0; i < count; ++i)
        putDbItem(param + 2 + S7_READ_ITEM_REQUEST_SIZE * i, items[i].db, items[i].start,
                  items[i].count);
    return REQUEST_HEADER_SIZE + paramLength;
}

// The header already declares count + 4 data bytes, but the returned 28 leaves the caller's bytes
// out: the PDU to send is 28 + count long.
size_t s7_build_write_header(uint8_t* out, uint16_t reference, uint16_t db, uint32_t start,
                             uint16_t count) noexcept {
    uint8_t* param =
        out + putRequestHeader(out, TYPE_JOB, reference, 14, static_cast<uint16_t>(count + 4));
    param[0] = FUNCTION_WRITE;
    param[1] = 1;
    putDbItem(param + 2, db, start, count);
    uint8_t* data = param + 14;
    data[0] = 0;
    data[1] = 0x04;  // length in bits
    // The bit count must fit 16 bits, so count may be 8191 at most. With a PDU of 960 a write
    // carries up to 932 bytes, or 7456 bits.
    put16(data + 2, static_cast<uint16_t>(count << 3));
    return S7_WRITE_REQUEST_HEADER_SIZE;
}

// Opens an SZL read with 8 parameter and 8 data bytes. s7_build_szl_next splits its bytes 12 and
// 4, so both requests come to 26.
size_t s7_build_szl_first(uint8_t* out, uint16_t reference, uint16_t id, uint16_t index) noexcept {
    uint8_t* param = out + putRequestHeader(out, TYPE_USERDATA, reference, 8, 8);
    const uint8_t head[8] = {0x00, 0x01, 0x12, 0x04, 0x11, 0x44, 0x01, 0x00};
    for (size_t i = 0; i < sizeof head; ++i) param[i] = head[i];
    uint8_t* data = param + 8;
    data[0] = ITEM_OK;
    data[1] = 0x09;  // octet string
    put16(data + 2, 4);
    put16(data + 4, id);
    put16(data + 6, index);
    return S7_SZL_REQUEST_SIZE;
}

// Asks for the following part; sequence is the one s7_parse_szl took from the part before. Id and
// index are not sent again.
size_t s7_build_szl_next(uint8_t* out, uint16_t reference, uint8_t sequence) noexcept {
    uint8_t* param = out + putRequestHeader(out, TYPE_USERDATA, reference, 12, 4);
    const uint8_t head[12] = {0x00, 0x01, 0x12, 0x08, 0x12, 0x44, 0x01, sequence, 0, 0, 0, 0};
    for (size_t i = 0; i < sizeof head; ++i) param[i] = head[i];
    uint8_t* data = param + 12;
    data[0] = 0x0A;
    data[1] = 0;
    data[2] = 0;
    data[3] = 0;
    return S7_SZL_REQUEST_SIZE;
}

// Lets a caller with several jobs in flight find the job a reply belongs to before parsing it. A
// refusal passes too, since parseHeader stores the error without judging it.
S7Error s7_reply_reference(const uint8_t* pdu, size_t length, uint16_t& reference) noexcept {
    Header header{};
    const S7Error err = parseHeader(pdu, length, header);
    if (err != S7_OK) return err;
    reference = get16(pdu + 4);
    return S7_OK;
}

S7Error s7_parse_setup(const uint8_t* pdu, size_t length, S7Setup& setup,
                       uint16_t& cpuCode) noexcept {
    Header header{};
    const S7Error err = parseJobReply(pdu, length, header, cpuCode);
    if (err != S7_OK) return err;
    // Exact lengths make the fixed offsets below valid. The granted values are passed on as they
    // came; their range is left to the caller.
    if (header.paramLength != 8 || header.dataLength != 0) return S7_MALFORMED;
    const uint8_t* param = pdu + header.size;
    if (param[0] != FUNCTION_SETUP) return S7_MALFORMED;
    setup.jobsCalling = get16(param + 2);
    setup.jobsCalled = get16(param + 4);
    setup.pduSize = get16(param + 6);
    return S7_OK;
}

S7Error s7_parse_read(const uint8_t* pdu, size_t length, uint16_t count, const uint8_t*& data,
                      uint16_t& cpuCode) noexcept {
    const S7ReadItem item{0, 0, count};
    S7ItemReply reply;
    const S7Error err = s7_parse_read_items(pdu, length, &item, 1, &reply, cpuCode);
    if (err != S7_OK) return err;
    if (reply.refused()) {
        cpuCode = reply.code;
        return S7_CPU_REFUSED;
    }
    data = reply.data;
    return S7_OK;
}

namespace {

// The bytes an item of a read reply declares: a length in bits (transport size 0x04) or
// in bytes (0x09); none for another transport size or a part of a byte.
bool declaredBytes(const uint8_t* item, size_t& bytes) noexcept {
    const uint16_t declared = get16(item + 2);
    if (item[1] == 0x04) {
        if ((declared & 0x07) != 0) return false;
        bytes = declared >> 3;
        return true;
    }
    if (item[1] == 0x09) {
        bytes = declared;
        return true;
    }
    return false;
}

}  // namespace

S7Error s7_parse_read_items(const uint8_t* pdu, size_t length, const S7ReadItem* items,
                            size_t count, S7ItemReply* replies, uint16_t& cpuCode) noexcept {
    Header header{};
    S7Error err = parseJobReply(pdu, length, header, cpuCode);
    if (err != S7_OK) return err;
    // Rule: the reply answers as many items as were asked.
    if (header.paramLength != 2) return S7_MALFORMED;
    const uint8_t* param = pdu + header.size;
    if (param[0] != FUNCTION_READ || param[1] != count) return S7_MALFORMED;
    const uint8_t* at = param + 2;
    const uint8_t* const end = at + header.dataLength;
    for (size_t i = 0; i < count; ++i) {
        // Rule: an item is its return code, transport size and length, then its bytes:
        // none for a refused item, exactly those asked otherwise, padded to even but last.
        if (end - at < static_cast<ptrdiff_t>(S7_READ_ITEM_REPLY_HEADER)) return S7_MALFORMED;
        replies[i] = S7ItemReply{nullptr, at[0]};
        if (replies[i].refused()) {
            at += S7_READ_ITEM_REPLY_HEADER;
            continue;
        }
        size_t bytes = 0;
        if (!declaredBytes(at, bytes) || bytes != items[i].count) return S7_MALFORMED;
        const size_t padded = bytes + (i + 1 < count ? bytes % 2 : 0);
        if (static_cast<size_t>(end - at) - S7_READ_ITEM_REPLY_HEADER < padded) return S7_MALFORMED;
        replies[i].data = at + S7_READ_ITEM_REPLY_HEADER;
        at += S7_READ_ITEM_REPLY_HEADER + padded;
    }
    return at == end ? S7_OK : S7_MALFORMED;
}

S7Error s7_parse_write(const uint8_t* pdu, size_t length, uint16_t& cpuCode) noexcept {
    uint8_t code = 0;
    const S7Error err = s7_parse_write_items(pdu, length, 1, &code, cpuCode);
    if (err != S7_OK || code == ITEM_OK) return err;
    cpuCode = code;
    return S7_CPU_REFUSED;
}

size_t s7_build_write_items(uint8_t* out, uint16_t reference, const S7ReadItem* items,
                            const uint8_t* const* data, size_t count) noexcept {
    const size_t paramLength = 2 + S7_READ_ITEM_REQUEST_SIZE * count;
    uint8_t* param = out + REQUEST_HEADER_SIZE;
    param[0] = FUNCTION_WRITE;
    param[1] = static_cast<uint8_t>(count);
    uint8_t* at = param + paramLength;
    for (size_t i = 0; i < count; ++i) {
        putDbItem(param + 2 + S7_READ_ITEM_REQUEST_SIZE * i, items[i].db, items[i].start,
                  items[i].count);
        at[0] = 0;
        at[1] = 0x04;  // length in bits
        put16(at + 2, static_cast<uint16_t>(items[i].count << 3));
        for (size_t k = 0; k < items[i].count; ++k) at[S7_WRITE_ITEM_DATA_HEADER + k] = data[i][k];
        at += S7_WRITE_ITEM_DATA_HEADER + items[i].count;
        if (i + 1 < count && items[i].count % 2 != 0) *at++ = 0;
    }
    const size_t dataLength = static_cast<size_t>(at - (param + paramLength));
    putRequestHeader(out, TYPE_JOB, reference, static_cast<uint16_t>(paramLength),
                     static_cast<uint16_t>(dataLength));
    return static_cast<size_t>(at - out);
}

S7Error s7_parse_write_items(const uint8_t* pdu, size_t length, size_t count, uint8_t* codes,
                             uint16_t& cpuCode) noexcept {
    Header header{};
    const S7Error err = parseJobReply(pdu, length, header, cpuCode);
    if (err != S7_OK) return err;
    // Rule: a return code for each item asked, and nothing else.
    if (header.paramLength != 2 || header.dataLength != count) return S7_MALFORMED;
    const uint8_t* param = pdu + header.size;
    if (param[0] != FUNCTION_WRITE || param[1] != count) return S7_MALFORMED;
    for (size_t i = 0; i < count; ++i) codes[i] = param[2 + i];
    return S7_OK;
}

// Userdata headers have no error field here, so a refusal is sought in the parameters first and
// then in the data's return code.
S7Error s7_parse_szl(const uint8_t* pdu, size_t length, bool first, S7SzlPart& part,
                     uint16_t& cpuCode) noexcept {
    Header header{};
    const S7Error err = parseHeader(pdu, length, header);
    if (err != S7_OK) return err;
    if (header.type != TYPE_USERDATA || header.paramLength != 12) return S7_MALFORMED;
    const uint8_t* param = pdu + header.size;
    // Bytes 7 to 9 stay out of this comparison; 7 and 9 vary from part to part and are read below
    // as sequence and last mark.
    if (param[0] != 0x00 || param[1] != 0x01 || param[2] != 0x12 || param[3] != 0x08 ||
        param[4] != 0x12 || param[5] != 0x84 || param[6] != 0x01)
        return S7_MALFORMED;
    const uint16_t error = get16(param + 10);
    if (error != 0) {
        cpuCode = error;
        return S7_CPU_REFUSED;
    }
    if (header.dataLength < 4) return S7_MALFORMED;
    const uint8_t* data = param + 12;
    // Comes before the length rule, so a refused part is reported as such whatever length it
    // declares.
    if (data[0] != ITEM_OK) {
        cpuCode = data[0];
        return S7_CPU_REFUSED;
    }
    const size_t declared = get16(data + 2);
    // Rule: the declared length fills the data exactly; a first part begins with the
    // SZL id and index.
    if (header.dataLength != 4 + declared) return S7_MALFORMED;
    const size_t skip = first ? 4 : 0;
    // Keeps the subtraction below from wrapping. With 204 declared, a first part yields 200 bytes
    // and a later one all 204.
    if (declared < skip) return S7_MALFORMED;
    part.data = data + 4 + skip;
    part.length = declared - skip;
    part.sequence = param[7];
    part.last = param[9] == 0;
    return S7_OK;
}

}  // namespace Vexlor
