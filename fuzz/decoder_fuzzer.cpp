// The controller date and string decoders. Input: a selector, then the bytes. Dates: the
// S7 and Modbus decoders take any 8 bytes and give a finite number, 0 for bytes that are
// no date; a valid date comes back byte for byte through the encoder; the encoders write
// a date that decodes to the epoch exactly for 0 and the years 1990..2089, and refuse
// every other epoch. Strings: the S7 and Unity imports
// of string registers of several shapes take exactly the characters their contracts
// name (S7: the current length, clipped to the element's room and to string-len; Unity:
// up to the first zero, within the same limits). Local time is UTC here, so that a
// summer-time change cannot make a valid date ambiguous.
#include <vexlor/protocol/core/ie_time.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"

using namespace Vexlor::Protocol;

namespace {

using vexlor_fuzz::Controller;
using vexlor_fuzz::RegisterShape;
using vexlor_fuzz::wrongResult;

// Which byte holds which field in the two date layouts.
struct DateLayout {
    // Picks the codec pair in decode and encode; checkEncoder also reads it to excuse byte 7 of a
    // Modbus date from the BCD check.
    bool s7;
    int year, month, day, hour, minute, second;
    // Checked for BCD digits only. The round trip in checkDecoder does not compare these bytes.
    int fraction[2];  // -1: none
};

constexpr DateLayout s7Date = {true, 0, 1, 2, 3, 4, 5, {6, 7}};
// The reverse order of S7. Byte 7 has no field here, so its content never makes a Modbus date
// invalid.
constexpr DateLayout modbusDate = {false, 6, 5, 4, 3, 2, 1, {0, -1}};

bool isBcd(uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9; }
// 0x59 gives 5 * 10 + 9 = 59. Meaningful only after isBcd: 0xFF would give 165.
int bcd(uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

// The month must be 1 to 12, as it indexes the table; isValidDate tests that before it calls.
int daysIn(int month, int year) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool isValidDate(const DateLayout& l, const uint8_t dt[8]) {
    for (int at : {l.year, l.month, l.day, l.hour, l.minute, l.second, l.fraction[0]})
        if (!isBcd(dt[at])) return false;
    // Of S7's byte 7 only the high nibble is a digit (milliseconds); the low one is the
    // weekday.
    if (l.fraction[1] >= 0 && (dt[l.fraction[1]] >> 4) > 9) return false;
    const int yy = bcd(dt[l.year]);
    const int year = yy >= 90 ? 1900 + yy : 2000 + yy;
    const int month = bcd(dt[l.month]);
    if (month < 1 || month > 12) return false;
    const int day = bcd(dt[l.day]);
    return day >= 1 && day <= daysIn(month, year) && bcd(dt[l.hour]) < 24 &&
           bcd(dt[l.minute]) < 60 && bcd(dt[l.second]) < 60;
}

double decode(const DateLayout& l, const uint8_t dt[8]) {
    return l.s7 ? IeRfcGetTime(dt) : IeMdbGetTime(dt);
}

int encode(const DateLayout& l, uint8_t dt[8], int64_t epoch) {
    return l.s7 ? IeRfcSetTime(dt, epoch) : IeMdbSetTime(dt, epoch);
}

void checkDecoder(const DateLayout& l, const uint8_t dt[8]) {
    const double seconds = decode(l, dt);
    if (!std::isfinite(seconds)) wrongResult("a date decoded to no number");
    if (!isValidDate(l, dt)) {
        if (seconds != 0) wrongResult("a byte that is no date decoded to a date");
        return;
    }
    uint8_t again[8];
    if (encode(l, again, static_cast<int64_t>(std::floor(seconds))) != 0)
        wrongResult("a valid date did not encode again");
    for (int at : {l.year, l.month, l.day, l.hour, l.minute, l.second})
        if (again[at] != dt[at]) wrongResult("a valid date did not come back byte for byte");
}

// Local time is UTC: a date is encoded exactly when its year lies in 1990..2089, or it
// is 0, the empty date of all zero bytes.
void checkEncoder(const DateLayout& l, int64_t epoch) {
    uint8_t dt[8];
    std::memset(dt, 0xAA, sizeof dt);
    const int rc = encode(l, dt, epoch);
    std::tm utc{};
    const time_t t = static_cast<time_t>(epoch);
    const bool hasTime = static_cast<int64_t>(t) == epoch && gmtime_r(&t, &utc) != nullptr;
    const int year = hasTime ? utc.tm_year + 1900 : 0;
    const bool holds = epoch == 0 || (year >= 1990 && year <= 2089);
    if (holds != IeDateEncodable(epoch)) wrongResult("the encodable range is not 1990..2089");
    if (!holds || epoch == 0) {
        if (rc != (holds ? 0 : -1)) wrongResult("an epoch outside the encoding was encoded");
        for (int i = 0; i < 8; ++i)
            if (dt[i] != 0) wrongResult("a refused or empty date left bytes behind");
        return;
    }
    if (rc != 0) wrongResult("an epoch with a date was refused");
    for (int i = 0; i < 8; ++i)
        if (!isBcd(dt[i])) wrongResult("an encoded byte is not BCD");
    if (decode(l, dt) != static_cast<double>(epoch))
        wrongResult("an encoded date decodes to another epoch");
}

const std::vector<RegisterShape> stringShapes = {
    {"string", 1, 1, 1, 10, 8},    {"string", 1, 1, 1, 10, 3}, {"string", 3, 1, 1, 30, 5},
    {"string", 2, 2, 1, 16, 2},    {"string", 1, 1, 1, 3, 1},  {"string", 2, 1, 1, 64, 30},
    {"string", 1, 1, 1, 256, 254}, {"string", 1, 3, 2, 24, 2},
};

// Both controllers are built on first use and kept, so later inputs import into the same
// registers.
const Controller& stringController(bool s7) {
    static const Controller s7Controller({"siemens", "step-7", "simatic_s7-1500"}, stringShapes);
    static const Controller unityController({"schneider", "unity pro", "m340"}, stringShapes);
    return s7 ? s7Controller : unityController;
}

void checkStrings(bool s7, const uint8_t* data, size_t size) {
    if (size < 1) return;
    const Controller& controller = stringController(s7);
    const size_t k = data[0] % stringShapes.size();
    const RegisterShape& shape = stringShapes[k];
    std::unique_ptr<uint8_t[]> image = vexlor_fuzz::exactImage(data + 1, size - 1, shape.memSize);
    // Copied before the import, so the expected text does not depend on what the import does to
    // its buffer.
    const std::vector<uint8_t> original(image.get(), image.get() + shape.memSize);
    controller.import(k, image.get());

    const Vexlor::Register& reg = controller.reg(k);
    const uint64_t e = shape.memSize / shape.dim1 / shape.dim2 / shape.size;
    for (uint32_t i = 0; i < shape.dim1; ++i)
        for (uint32_t j = 0; j < shape.dim2; ++j) {
            const uint8_t* q = original.data() + (i * shape.dim2 + j) * e;
            std::string expected;
            if (s7) {
                // Two bytes precede the text. With e = 10, a string-len of 20 leaves room for 8
                // characters and a string-len of 5 leaves room for 5.
                const uint64_t room = std::min<uint64_t>(e - 2, shape.stringLen);
                // The second byte is the current length: 200 with a room of 8 takes 8 characters.
                // A zero inside the length does not end the text.
                expected.assign(reinterpret_cast<const char*>(q + 2),
                                std::min<uint64_t>(q[1], room));
            } else {
                // No header here, so the whole element is room: 10 bytes with a string-len of 20
                // give 10. Without a zero, strnlen stops at that limit.
                const uint64_t room = std::min<uint64_t>(e, shape.stringLen);
                const char* text = reinterpret_cast<const char*>(q);
                expected.assign(text, strnlen(text, room));
            }
            if (reg.getInputValAsString(i, j) != expected) wrongResult("string import");
        }
}

// Big-endian, and short input is not padded: the single byte 5 gives epoch 5, no bytes give 0.
// Eight bytes starting at 0x80 or above give a negative epoch.
int64_t epochOf(const uint8_t* data, size_t size) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8 && i < size; ++i) bits = bits << 8 | data[i];
    return static_cast<int64_t>(bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process, before any date is converted, and overrides a TZ already set in the
    // environment.
    static const bool utc = [] {
        setenv("TZ", "UTC", 1);
        tzset();
        return true;
    }();
    (void)utc;
    if (size < 1) return 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    // Zeros stand in for the bytes a short input lacks. Only the two decoder cases use this copy;
    // the others read the rest directly.
    uint8_t dt[8] = {};
    std::memcpy(dt, rest, restSize < sizeof dt ? restSize : sizeof dt);
    switch (data[0] % 6) {
        case 0:
            checkDecoder(s7Date, dt);
            break;
        case 1:
            checkDecoder(modbusDate, dt);
            break;
        case 2:
            checkEncoder(s7Date, epochOf(rest, restSize));
            break;
        case 3:
            checkEncoder(modbusDate, epochOf(rest, restSize));
            break;
        case 4:
            checkStrings(true, rest, restSize);
            break;
        default:
            checkStrings(false, rest, restSize);
            break;
    }
    return 0;
}
