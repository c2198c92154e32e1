// Block images imported by every register family (S7, Unity, Digi, both Beckhoff
// models) and format, in scalar, array and two-dimensional shapes with element strides.
// Input: the family, the register, then the image (cut or zero-filled to the block's
// mem-size). The image is imported through the block codec and, into a retentive twin
// of the register, one register at a time as a synchronization does: both give the
// same values and leave the image as it was. It is then copied to the values to send,
// exported into a fresh buffer and imported again: no access may leave the register's
// area, and the second import must give the values of the first, but for the BCD
// dates of S7 and Modbus (their fraction is not sent, and a byte that is no BCD digit
// is folded into the calendar).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace {

using vexlor_fuzz::Controller;
using vexlor_fuzz::Family;
using vexlor_fuzz::RegisterShape;

const Family families[] = {{"siemens", "step-7", "simatic_s7-300"},
                           {"schneider", "unity pro", "premium"},
                           {"rabbit", "standard-c", "rcm_4010"},
                           {"beckhoff", "twincat", "BC9020"},
                           {"beckhoff", "twincat", "CX9020"}};

std::vector<RegisterShape> shapesFor(bool beckhoff) {
    std::vector<RegisterShape> shapes = {
        {"uint8", 1, 1, 1, 1, 0},    {"uint8", 4, 1, 1, 8, 0},    {"byte", 2, 3, 1, 12, 0},
        {"int8", 3, 1, 1, 3, 0},     {"char", 2, 2, 1, 12, 0},    {"uint16", 1, 1, 2, 2, 0},
        {"word", 3, 1, 2, 6, 0},     {"int16", 2, 2, 2, 8, 0},    {"uint32", 1, 1, 4, 4, 0},
        {"dint", 3, 1, 4, 12, 0},    {"uint64", 1, 1, 8, 8, 0},   {"int64", 2, 1, 8, 20, 0},
        {"real", 1, 1, 4, 4, 0},     {"float32", 2, 2, 4, 16, 0}, {"float64", 1, 1, 8, 8, 0},
        {"float64", 3, 1, 8, 24, 0}, {"string", 1, 1, 1, 10, 8},  {"string", 3, 1, 1, 30, 8},
        {"string", 2, 2, 1, 16, 2},  {"string", 1, 1, 1, 3, 1},   {"string", 2, 1, 1, 64, 30},
    };
    if (beckhoff) {
        shapes.push_back({"date", 1, 1, 4, 4, 0});
        shapes.push_back({"dt", 3, 1, 4, 12, 0});
    } else {
        shapes.push_back({"date", 1, 1, 8, 8, 0});
        shapes.push_back({"dt", 3, 1, 8, 24, 0});
        shapes.push_back({"date", 2, 1, 10, 18, 0});
    }
    return shapes;
}

// Per family the controller of plain registers, then its twin of master registers.
const std::vector<Controller>& controllers() {
    static const std::vector<Controller> all = [] {
        std::vector<Controller> built;
        for (const Family& family : families) {
            const bool beckhoff = std::string(family.brand) == "beckhoff";
            built.emplace_back(family, shapesFor(beckhoff));
            built.emplace_back(family, shapesFor(beckhoff), "master");
        }
        return built;
    }();
    return all;
}

// What the client reads back: every element's text, and the raw values of numbers.
std::string snapshot(const Vexlor::Register& reg) {
    std::string seen;
    for (uint32_t i = 0; i < reg.getDimension1(); ++i)
        for (uint32_t j = 0; j < reg.getDimension2(); ++j)
            seen += reg.getInputValAsString(i, j) + '|';
    if (reg.getFormat() != Vexlor::String) seen += reg.dumpInputVal(false);
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::vector<Controller>& all = controllers();
    const size_t family = data[0] % (all.size() / 2);
    const Controller& controller = all[2 * family];
    const Controller& retentive = all[2 * family + 1];
    const size_t k = data[1] % controller.shapes.size();
    const size_t memSize = controller.shapes[k].memSize;
    Vexlor::Register& reg = controller.reg(k);

    std::unique_ptr<uint8_t[]> received = vexlor_fuzz::exactImage(data + 2, size - 2, memSize);
    std::unique_ptr<uint8_t[]> oneByOne = vexlor_fuzz::exactImage(data + 2, size - 2, memSize);
    const std::unique_ptr<uint8_t[]> original = vexlor_fuzz::exactImage(data + 2, size - 2, memSize);
    controller.import(k, received.get());
    retentive.import(k, oneByOne.get(), true);
    if (std::memcmp(received.get(), original.get(), memSize) != 0 ||
        std::memcmp(oneByOne.get(), original.get(), memSize) != 0)
        vexlor_fuzz::wrongResult("an import changed the transfer buffer");
    const std::string first = snapshot(reg);
    if (snapshot(retentive.reg(k)) != first)
        vexlor_fuzz::wrongResult("the one-by-one import differs from the block codec's");

    controller.device->copyInToOut(controller.blockName(k));
    std::unique_ptr<uint8_t[]> sent = vexlor_fuzz::exactImage(nullptr, 0, memSize);
    controller.exportTo(k, sent.get());
    controller.import(k, sent.get());
    const std::string second = snapshot(reg);

    const bool bcdDate =
        reg.getFormat() == Vexlor::Date && controller.plc->getBrandID() != Vexlor::Beckhoff;
    if (!bcdDate && first != second)
        vexlor_fuzz::wrongResult("an exported value does not import as the value sent");
    return 0;
}
