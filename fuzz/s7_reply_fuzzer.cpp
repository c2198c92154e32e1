// One S7 reply PDU given to the reply parsers of the S7 layer, in a buffer of exactly
// its length so that the sanitizers catch any read past it. Input: one byte choosing
// the parser (read, write, setup, first SZL part, next SZL part, connection confirm,
// TPKT header), two bytes of the byte count a read asked for, then the reply. A parser
// must never read outside the reply, and what it accepts must hold: a read's bytes lie
// inside the reply and are exactly as many as asked, an SZL part lies inside it.
#include <vexlor/protocol/s7/s7_pdu.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using namespace Vexlor;

void check(bool holds) {
    if (!holds) std::abort();
}

bool inside(const uint8_t* pdu, size_t length, const uint8_t* at, size_t count) {
    return at >= pdu && at <= pdu + length && count <= static_cast<size_t>(pdu + length - at);
}

void parse(uint8_t parser, uint16_t asked, const uint8_t* pdu, size_t length) {
    uint16_t code = 0;
    uint16_t reference = 0;
    (void)s7_reply_reference(pdu, length, reference);
    switch (parser % 7) {
        case 0: {
            const uint8_t* data = nullptr;
            if (s7_parse_read(pdu, length, asked, data, code) == S7_OK)
                check(inside(pdu, length, data, asked));
            break;
        }
        case 1:
            (void)s7_parse_write(pdu, length, code);
            break;
        case 2: {
            S7Setup setup;
            (void)s7_parse_setup(pdu, length, setup, code);
            break;
        }
        case 3:
        case 4: {
            S7SzlPart part;
            if (s7_parse_szl(pdu, length, parser % 7 == 3, part, code) == S7_OK)
                check(inside(pdu, length, part.data, part.length));
            break;
        }
        case 5:
            (void)s7_check_connect_confirm(pdu, length);
            break;
        default:
            if (length >= S7_TPKT_SIZE) {
                size_t frameLength = 0;
                if (s7_check_tpkt(pdu, frameLength) == S7_OK)
                    check(frameLength >= S7_ISO_HEADER_SIZE);
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint16_t asked = static_cast<uint16_t>(data[1] << 8 | data[2]);
    const size_t length = size - 3;
    // A copy of its own length; new[] of 0 bytes still gives a pointer to compare with.
    const std::unique_ptr<uint8_t[]> pdu(new uint8_t[length]);
    for (size_t i = 0; i < length; ++i) pdu[i] = data[3 + i];
    parse(data[0], asked, pdu.get(), length);
    return 0;
}
