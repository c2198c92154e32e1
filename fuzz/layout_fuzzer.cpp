// The layouts `vexlor new` reads: any text is read or refused with a runtime_error, never
// a crash; a file it writes from a layout it accepted is one the library builds.
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "Layout.h"
#include "ParamFileWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vexlor_fuzz::ScratchFile file("layout");
    std::string text;
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        const VexlorCli::Layout layout = VexlorCli::Layout::read(in, "layout");
        text = VexlorCli::ParamFileWriter(layout, "1.0.0").text("2026-01-01 00:00:00");
    } catch (const std::runtime_error&) {
        return 0;  // refused, with its line
    }
    try {
        Vexlor::PLCTestPeer::make(vexlor_fuzz::fuzzCluster(), "fuzz-plc", "127.0.0.1",
                                  file.write(text));
    } catch (const Vexlor::VexlorException& ex) {
        std::fprintf(stderr, "%s\n", ex.getMessage());
        vexlor_fuzz::wrongResult("a file that vexlor new wrote is refused by the library");
    }
    return 0;
}
