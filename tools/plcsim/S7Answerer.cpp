/*
 * Turns one S7 request frame into one reply frame, appended to the caller's buffer. answer()
 * settles the COTP layer and hands data units to answerJob(), which checks the S7 lengths and
 * chooses setup, read or write by function code. A setup has to come first, since it sets
 * pduSize_, which reads are measured against. Faults have two levels: a malformed frame makes
 * answer() return false with a reason in why_, while an item that cannot be served only gets its
 * own code in an otherwise normal reply.
 */
#include "S7Answerer.h"

#include <algorithm>
#include <cstring>

namespace VexlorSim {

namespace {

constexpr size_t DT_BYTES = 3;  // COTP data unit: length 2, 0xF0, end of transmission
constexpr size_t HEADER_BYTES = S7Answerer::TPKT_BYTES + DT_BYTES;
constexpr size_t JOB_HEADER_BYTES = 10;
constexpr size_t ACK_HEADER_BYTES = 12;
constexpr size_t ITEM_BYTES = 12;
constexpr size_t MAX_ITEMS = 20;
constexpr uint8_t AREA_DB = 0x84;
constexpr uint8_t ITEM_TYPE_UNSUPPORTED = 0x06;

// S7 and TPKT words are big-endian: the bytes 0x01 0xE0 give 480.
uint16_t word(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void putWord(uint8_t* p, size_t value) noexcept {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Bytes of one element of a request item's transport size; 0 for those not served.
size_t elementBytes(uint8_t transportSize) noexcept {
    switch (transportSize) {
        case 0x02:  // byte
        case 0x03:  // char
            return 1;
        case 0x04:  // word
        case 0x05:  // int
            return 2;
        case 0x06:  // dword
        case 0x07:  // dint
        case 0x08:  // real
            return 4;
        default:
            return 0;
    }
}

// The TPKT, COTP data unit and S7 ack-data header of a reply at the end of `reply`; the
// TPKT length is set once the reply is complete. Where the header starts.
size_t putAckHeader(std::vector<uint8_t>& reply, uint16_t reference, size_t paramLength,
                    size_t dataLength, uint8_t errorClass = 0, uint8_t errorCode = 0) {
    const uint8_t head[HEADER_BYTES + ACK_HEADER_BYTES] = {
        3, 0, 0, 0, 2, 0xF0, 0x80, 0x32, 3, 0, 0, 0, 0, 0, 0, 0, 0, errorClass, errorCode};
    // Kept as an index, not a pointer, because the reply grows afterwards and may move in memory.
    // It also lets a reply follow bytes already in the buffer.
    const size_t start = reply.size();
    reply.insert(reply.end(), head, head + sizeof head);
    putWord(&reply[start + HEADER_BYTES + 4], reference);
    putWord(&reply[start + HEADER_BYTES + 6], paramLength);
    putWord(&reply[start + HEADER_BYTES + 8], dataLength);
    return start;
}

// The TPKT length counts its own header too, so it runs from start to the end of the reply.
void finish(std::vector<uint8_t>& reply, size_t start) {
    putWord(&reply[start + 2], reply.size() - start);
}

}  // namespace

// Has three outcomes: true with length 0 asks for more bytes, true with a length names the frame,
// false refuses the header. A frame has at least 7 bytes, so answer() may read frame[4] to
// frame[6] without a check of its own.
bool S7Answerer::frameLength(const uint8_t* bytes, size_t have, size_t room, size_t& length) {
    length = 0;
    if (have < TPKT_BYTES) return true;
    const size_t announced = word(bytes + 2);
    // TPKT version 3, and a length that the frame buffer holds, checked before the body.
    if (bytes[0] != 3 || bytes[1] != 0 || announced < HEADER_BYTES || announced > room)
        return false;
    length = announced;
    return true;
}

bool S7Answerer::isDataJob(const uint8_t* frame, size_t length) noexcept {
    // The function code is byte 17, so a frame needs 18 bytes to have one; a shorter frame, a
    // connection request and a setup all give false.
    return length > HEADER_BYTES + JOB_HEADER_BYTES && frame[5] == 0xF0 &&
           frame[HEADER_BYTES + JOB_HEADER_BYTES] != 0xF0;
}

bool S7Answerer::fail(const char* why) {
    why_ = why;
    return false;
}

bool S7Answerer::answer(const uint8_t* frame, size_t length, S7Memory& memory,
                        std::vector<uint8_t>& reply) {
    const size_t cotpLength = frame[4];
    const uint8_t type = frame[5];
    if (type == 0xE0) {
        // Connection request: confirmed with its own parameters (TSAPs, TPDU size).
        if (cotpLength + TPKT_BYTES + 1 != length || cotpLength < 6)
            return fail("bad COTP connection request");
        const size_t start = reply.size();
        reply.insert(reply.end(), frame, frame + length);
        reply[start + 5] = 0xD0;
        reply[start + 6] = frame[8];  // destination reference: the caller's source reference
        reply[start + 7] = frame[9];
        reply[start + 8] = 0;
        reply[start + 9] = 1;
        return true;
    }
    // A data unit in one piece: fragments are not reassembled.
    if (type != 0xF0 || cotpLength != 2 || (frame[6] & 0x80) == 0)
        return fail("not a whole COTP data unit");
    return answerJob(frame + HEADER_BYTES, length - HEADER_BYTES, memory, reply);
}

bool S7Answerer::answerJob(const uint8_t* s7, size_t length, S7Memory& memory,
                           std::vector<uint8_t>& reply) {
    if (length < JOB_HEADER_BYTES || s7[0] != 0x32 || s7[1] != 1) return fail("not an S7 job");
    const uint16_t reference = word(s7 + 4);
    const size_t paramLength = word(s7 + 6);
    const size_t dataLength = word(s7 + 8);
    // The exact sum keeps every later read inside the frame, and puts the data at param +
    // paramLength. Two parameter bytes are the least, as parseItems() reads its item count from
    // the second.
    if (JOB_HEADER_BYTES + paramLength + dataLength != length || paramLength < 2)
        return fail("S7 lengths disagree with the TPKT length");
    const uint8_t* param = s7 + JOB_HEADER_BYTES;
    const uint8_t function = param[0];
    if (function == 0xF0) return answerSetup(reference, param, paramLength, reply);
    if (pduSize_ == 0) return fail("job before the setup communication");
    if (function == 0x04 && dataLength == 0)
        return answerRead(reference, param, paramLength, memory, reply);
    if (function == 0x05)
        return answerWrite(reference, param, paramLength, param + paramLength, dataLength, memory,
                           reply);
    return fail("S7 function not served");
}

bool S7Answerer::answerSetup(uint16_t reference, const uint8_t* param, size_t paramLength,
                             std::vector<uint8_t>& reply) {
    if (paramLength != 8) return fail("bad setup communication");
    // The smaller of the two wins, but never less than 1: asked for 960 with 480 offered it grants
    // 480, asked for 0 it grants 1. A granted PDU size is thus never 0, the value that means no
    // setup yet.
    const auto grant = [](uint16_t asked, uint16_t offered) {
        return std::max<uint16_t>(1, std::min(asked, offered));
    };
    pduSize_ = grant(word(param + 6), offeredPdu_);
    const size_t start = putAckHeader(reply, reference, 8, 0);
    const size_t at = reply.size();
    reply.resize(at + 8, 0);
    reply[at] = 0xF0;
    putWord(&reply[at + 2], grant(word(param + 2), jobs_));
    putWord(&reply[at + 4], grant(word(param + 4), jobs_));
    putWord(&reply[at + 6], pduSize_);
    finish(reply, start);
    return true;
}

// The items of a read or write job, each checked for what can be served.
bool S7Answerer::parseItems(const uint8_t* param, size_t paramLength) {
    // False stands for a malformed list and fails the whole job; an item that is well formed but
    // not served is kept with its code. Two items need exactly 2 + 2 * 12 = 26 parameter bytes.
    const size_t count = param[1];
    if (count == 0 || count > MAX_ITEMS || paramLength != 2 + count * ITEM_BYTES) return false;
    items_.clear();
    for (size_t k = 0; k < count; ++k) {
        const uint8_t* p = param + 2 + k * ITEM_BYTES;
        if (p[0] != 0x12 || p[1] != 0x0A || p[2] != 0x10) return false;
        // A 24-bit address counted in bits: 0x000050 is bit 80, thus byte 10. One that is not a
        // multiple of 8 lies inside a byte and is refused below.
        const size_t bitAddress = static_cast<size_t>(p[9]) << 16 | word(p + 10);
        Item item{word(p + 6), bitAddress / 8, word(p + 4) * elementBytes(p[3]), S7Memory::ITEM_OK};
        if (elementBytes(p[3]) == 0 || bitAddress % 8 != 0)
            item.code = ITEM_TYPE_UNSUPPORTED;
        else if (p[8] != AREA_DB)
            item.code = S7Memory::ITEM_NOT_AVAILABLE;
        items_.push_back(item);
    }
    return true;
}

bool S7Answerer::answerRead(uint16_t reference, const uint8_t* param, size_t paramLength,
                            S7Memory& memory, std::vector<uint8_t>& reply) {
    if (!parseItems(param, paramLength)) return fail("bad read items");
    size_t dataLength = 0;
    for (size_t k = 0; k < items_.size(); ++k) {
        const size_t bytes = items_[k].bytes;
        // Each item takes a 4-byte header, and an odd one is padded if another follows: 3 bytes
        // take 8 in the middle but 7 at the end.
        dataLength += 4 + bytes + (k + 1 < items_.size() ? bytes % 2 : 0);
    }
    // More than the PDU holds, had every item its bytes: refused as a whole, as a CPU does.
    if (ACK_HEADER_BYTES + 2 + dataLength > pduSize_) {
        finish(reply, putAckHeader(reply, reference, 0, 0, 0x85, 0x00));
        return true;
    }
    // The data length goes in as 0 and is set after the loop, because refused items turn out
    // shorter than planned.
    const size_t start = putAckHeader(reply, reference, 2, 0);
    reply.push_back(0x04);
    reply.push_back(static_cast<uint8_t>(items_.size()));
    for (size_t k = 0; k < items_.size(); ++k) {
        Item& item = items_[k];
        const size_t head = reply.size();
        // Makes room first so that the memory can write straight into the reply; a refused item is
        // cut back to its 4-byte header.
        reply.resize(head + 4 + item.bytes);
        if (item.code == S7Memory::ITEM_OK)
            item.code = memory.read(item.dbNumber, item.offset, item.bytes, &reply[head + 4]);
        const bool ok = item.code == S7Memory::ITEM_OK;
        reply[head] = item.code;
        reply[head + 1] = ok ? 0x04 : 0x00;  // byte data, length in bits
        putWord(&reply[head + 2], ok ? item.bytes * 8 : 0);
        if (!ok) reply.resize(head + 4);
        if (ok && k + 1 < items_.size() && item.bytes % 2 != 0) reply.push_back(0);
    }
    putWord(&reply[start + HEADER_BYTES + 8],
            reply.size() - start - HEADER_BYTES - ACK_HEADER_BYTES - 2);
    finish(reply, start);
    return true;
}

bool S7Answerer::answerWrite(uint16_t reference, const uint8_t* param, size_t paramLength,
                             const uint8_t* data, size_t dataLength, S7Memory& memory,
                             std::vector<uint8_t>& reply) {
    if (!parseItems(param, paramLength)) return fail("bad write items");
    // Every item's bytes found within the data before any is written: a job that breaks
    // the rules writes nothing.
    size_t at[MAX_ITEMS];
    size_t read = 0;
    for (size_t k = 0; k < items_.size(); ++k) {
        // The subtraction cannot wrap, since each pass leaves read at no more than dataLength.
        if (dataLength - read < 4) return fail("write data shorter than its items");
        const uint8_t transport = data[read + 1];
        const size_t length = word(data + read + 2);
        // Bit lengths for the integer transport sizes, byte lengths for octets and reals.
        const size_t bytes = transport == 0x04 || transport == 0x03 ? length / 8 : length;
        const size_t pad = k + 1 < items_.size() ? bytes % 2 : 0;
        read += 4;
        if (bytes != items_[k].bytes || dataLength - read < bytes + pad)
            return fail("write data disagrees with its item");
        at[k] = read;
        read += bytes + pad;
    }
    if (read != dataLength) return fail("trailing write data");
    const size_t start = putAckHeader(reply, reference, 2, items_.size());
    reply.push_back(0x05);
    reply.push_back(static_cast<uint8_t>(items_.size()));
    for (size_t k = 0; k < items_.size(); ++k) {
        Item& item = items_[k];
        // An item refused by the memory does not undo the writes before it; its code tells the
        // client which one failed.
        if (item.code == S7Memory::ITEM_OK)
            item.code = memory.write(item.dbNumber, item.offset, item.bytes, data + at[k]);
        reply.push_back(item.code);
    }
    finish(reply, start);
    return true;
}

}  // namespace VexlorSim
