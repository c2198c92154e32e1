// Shared pieces of the fuzz targets: parameter files written to a private temporary
// file, controllers built from them without name resolution, and access to the device
// operations the transfer actions use.
#ifndef VEXLOR_FUZZ_FUZZSUPPORT_H
#define VEXLOR_FUZZ_FUZZSUPPORT_H

#include <unistd.h>
#include <vexlor/interface/core/TransferActions.h>
#include <vexlor/interface/equipment/Block.h>
#include <vexlor/interface/equipment/Context.h>
#include <vexlor/interface/equipment/PLCBlock.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/vexlor.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestPeers.h"

namespace vexlor_fuzz {

// A file of this process's own, rewritten for every input and removed at exit.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& tag) {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vexlor-fuzz-" + tag +
                "-" + std::to_string(getpid()) + ".vexlorparam";
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& write(const void* data, size_t size) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr) std::abort();  // the target cannot run at all
        if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
        std::fclose(file);
        return path_;
    }
    const std::string& write(const std::string& text) { return write(text.data(), text.size()); }
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// The cluster the targets' controllers belong to; the service lives for the process.
inline Vexlor::Cluster* fuzzCluster() {
    static Vexlor::Cluster* const cluster =
        Vexlor::Service::getInstance(0, nullptr)->getCluster("FuzzDesign", "1");
    return cluster;
}

// One register, alone in a block of its own mem-size, so that a byte read or written
// outside its area lies outside the exactly sized buffers the targets hand out.
struct RegisterShape {
    const char* format;
    uint32_t dim1;
    uint32_t dim2;
    uint64_t size;
    uint64_t memSize;
    uint64_t stringLen;  // String only
};

// A controller family as the parameter file names it.
struct Family {
    const char* brand;
    const char* system;
    const char* model;
};

// A read-write block "B<k>" holding register "r<k>" for every shape, one device "dev";
// every register with the given synchro.
inline std::string parameterText(const Family& family, const std::vector<RegisterShape>& shapes,
                                 const std::string& synchro = "none") {
    std::string text =
        "<?xml version=\"1.0\"?>\n<VEXLOR-Param vexlor-version=\"1.0.0\"><Mapping-Info>"
        "<Owner user-login=\"fuzz\"/><Generation date=\"2024-01-01\"/>"
        "<Deployment checksum=\"0\"/></Mapping-Info>\n<VEXLOR-Mapping domain=\"FUZZ\" "
        "plc-brand=\"" +
        std::string(family.brand) + "\" plc-system=\"" + family.system +
        "\" protocol=\"device_mode\" plc-model=\"" + family.model +
        "\" address=\"0\" used-mem=\"none\">\n<VEXLOR-Class name=\"FuzzClass\">\n";
    for (size_t k = 0; k < shapes.size(); ++k) {
        const RegisterShape& r = shapes[k];
        const std::string memSize = std::to_string(r.memSize);
        text += "<Block name=\"B" + std::to_string(k) + "\" mode=\"read-write\" size=\"" + memSize +
                "\" mem-size=\"" + memSize + "\" address=\"" + std::to_string(2 * k) +
                "\">\n<Register name=\"r" + std::to_string(k) + "\" format=\"" + r.format +
                "\" array-dim1=\"" + std::to_string(r.dim1) + "\" array-dim2=\"" +
                std::to_string(r.dim2) + "\" size=\"" + std::to_string(r.size) + "\" mem-size=\"" +
                memSize + "\" address=\"0\" synchro=\"" + synchro + "\"";
        if (std::string(r.format) == "string")
            text += " string-len=\"" + std::to_string(r.stringLen) + "\"";
        text += "/>\n</Block>\n";
    }
    text +=
        "<Instance label=\"dev\" address=\"0\"/>\n</VEXLOR-Class>\n</VEXLOR-Mapping>\n"
        "</VEXLOR-Param>\n";
    return text;
}

// A controller of one family built from the shapes, with its one device.
struct Controller {
    std::unique_ptr<Vexlor::PLC> plc;
    Vexlor::Device* device = nullptr;
    std::vector<RegisterShape> shapes;

    Controller(const Family& family, std::vector<RegisterShape> registerShapes,
               const std::string& synchro = "none")
        : shapes(std::move(registerShapes)) {
        ScratchFile file(std::string(family.brand) + "-" + family.model);
        plc = Vexlor::PLCTestPeer::make(fuzzCluster(), "fuzz-plc", "127.0.0.1",
                                        file.write(parameterText(family, shapes, synchro)));
        device = plc->getDevice("dev");
    }

    std::string blockName(size_t k) const { return "B" + std::to_string(k); }
    Vexlor::Register& reg(size_t k) const { return *device->getRegister("r" + std::to_string(k)); }
    Vexlor::Block* block(size_t k, Vexlor::AccessType accessType) const {
        return Vexlor::PLCTestPeer::block(*plc, blockName(k), accessType);
    }
    // Imports `image` (exactly the block's mem-size) into register k; a synchronization
    // takes the retentive registers one by one, the others go through the block codec.
    void import(size_t k, uint8_t* image, bool synchronization = false) const {
        const Vexlor::Context context(nullptr, synchronization);
        Vexlor::DeviceTestPeer::importRegisters(*device, block(k, Vexlor::Input), image, &context);
    }
    void exportTo(size_t k, uint8_t* image) const {
        const Vexlor::Context context(nullptr, false);
        Vexlor::DeviceTestPeer::exportRegisters(*device, block(k, Vexlor::Output), image, &context);
    }
};

// A buffer of exactly `size` bytes holding the input's bytes, zeros after them.
inline std::unique_ptr<uint8_t[]> exactImage(const uint8_t* data, size_t available, size_t size) {
    std::unique_ptr<uint8_t[]> image(new uint8_t[size > 0 ? size : 1]());
    if (data != nullptr && available > 0)
        std::memcpy(image.get(), data, available < size ? available : size);
    return image;
}

// A failure the fuzzer reports as a crash: the library gave a plainly wrong result.
[[noreturn]] inline void wrongResult(const char* what) {
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::abort();
}

}  // namespace vexlor_fuzz

#endif
