// The value texts of `vexlor write`, for every family and for registers of every format
// and shape. Input: the family, the register, then the text. A text is accepted or
// refused with a VexlorException; an accepted one is set, exported into a block image
// and imported again, and reads back as it was set: the controller's dates hold whole
// seconds, its strings string-len characters (Unity's up to a zero byte).
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ValueParser.h"

namespace {

using vexlor_fuzz::Controller;
using vexlor_fuzz::Family;
using vexlor_fuzz::RegisterShape;

const Family families[] = {{"siemens", "step-7", "simatic_s7-300"},
                           {"schneider", "unity pro", "premium"},
                           {"rabbit", "standard-c", "rcm_4010"},
                           {"beckhoff", "twincat", "BC9020"}};

std::vector<RegisterShape> shapesFor(bool beckhoff) {
    std::vector<RegisterShape> shapes = {
        {"uint8", 1, 1, 1, 1, 0},    {"int8", 3, 1, 1, 3, 0},     {"uint16", 1, 1, 2, 2, 0},
        {"int16", 2, 2, 2, 8, 0},    {"uint32", 1, 1, 4, 4, 0},   {"int32", 3, 1, 4, 12, 0},
        {"uint64", 1, 1, 8, 8, 0},   {"int64", 2, 1, 8, 16, 0},   {"float32", 2, 1, 4, 8, 0},
        {"float64", 1, 1, 8, 8, 0},  {"string", 1, 1, 1, 12, 10}, {"string", 2, 2, 1, 24, 4},
    };
    shapes.push_back(beckhoff ? RegisterShape{"date", 2, 1, 4, 8, 0}
                              : RegisterShape{"date", 2, 1, 8, 16, 0});
    return shapes;
}

const std::vector<Controller>& controllers() {
    static const std::vector<Controller> all = [] {
        std::vector<Controller> built;
        for (const Family& family : families)
            built.emplace_back(family, shapesFor(std::string(family.brand) == "beckhoff"));
        return built;
    }();
    return all;
}

// What the controller keeps of a text that was set.
std::string kept(const Vexlor::Register& reg, const std::string& text, bool s7) {
    std::string cut = text.substr(0, reg.getStringLimit());
    if (!s7) cut = cut.substr(0, std::strlen(cut.c_str()));
    return cut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::vector<Controller>& all = controllers();
    const Controller& controller = all[data[0] % all.size()];
    const size_t k = data[1] % controller.shapes.size();
    Vexlor::Register& reg = controller.reg(k);
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    VexlorCli::ValueParser::Setter set;
    try {
        set = VexlorCli::ValueParser::parse(reg, text);
        set(reg);
    } catch (const Vexlor::VexlorException&) {
        return 0;  // refused before anything is set
    }
    std::unique_ptr<uint8_t[]> image =
        vexlor_fuzz::exactImage(nullptr, 0, controller.shapes[k].memSize);
    controller.exportTo(k, image.get());
    controller.import(k, image.get());
    const bool s7 = controller.plc->getBrandID() == Vexlor::Siemens;
    for (uint32_t i = 0; i < reg.getDimension1(); ++i)
        for (uint32_t j = 0; j < reg.getDimension2(); ++j) {
            std::string sent = reg.getOutputValAsString(i, j);
            if (reg.getFormat() == Vexlor::String) sent = kept(reg, sent, s7);
            // A date's text shows its whole seconds, which is what the controller keeps.
            if (reg.getInputValAsString(i, j) != sent)
                vexlor_fuzz::wrongResult("a value write accepts does not read back as set");
        }
    return 0;
}
