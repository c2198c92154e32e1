// Shared pieces of the register suites: the controller families built from one
// parameter file, access to the members the device uses, byte images of a block, a
// fixed time zone.
#ifndef VEXLOR_TESTS_REGISTER_REGISTERTESTSUPPORT_H
#define VEXLOR_TESTS_REGISTER_REGISTERTESTSUPPORT_H

#include <gtest/gtest.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/S7Register.h>
#include <vexlor/interface/equipment/TwinCATRegister.h>
#include <vexlor/interface/equipment/UnityRegister.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/utility/ElementXML.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestPeers.h"
#include "SuiteSupport.h"

namespace register_test {

using Vexlor::Register;
using Vexlor::RegisterTestPeer;

using Bytes = std::vector<uint8_t>;

using vexlor_test::dataFile;
using vexlor_test::raisedCode;
using vexlor_test::readFile;

// The controller identity that picks the register class and its encoding.
struct Family {
    const char* name;
    const char* brand;
    const char* system;
    const char* model;
    const char* host;
};

inline const Family S7{"S7", "siemens", "step-7", "simatic_s7-300", "plc-s7-1"};
inline const Family UNITY{"Unity", "Schneider", "unity pro", "m340", "plc-mb-1"};
inline const Family DIGI{"Digi", "rabbit", "standard-c", "rcm_4010", "plc-mb-2"};
inline const Family BC9020{"BC9020", "beckhoff", "twincat", "BC9020", "plc-mb-3"};
inline const Family BC9020_LOWER{"bc9020", "beckhoff", "twincat", "bc9020", "plc-mb-3"};
inline const Family CX9020{"CX9020", "Beckhoff", "TwinCAT", "cx9020", "plc-mb-3"};

inline const std::vector<Family>& allFamilies() {
    static const std::vector<Family> families{S7, UNITY, DIGI, BC9020, BC9020_LOWER, CX9020};
    return families;
}

inline std::ostream& operator<<(std::ostream& os, const Family& family) {
    return os << family.name;
}

// A copy of register/formats.vexlorparam with the family's identity; removed at the end.
class FamilyFile : public vexlor_test::EditedParamFile {
public:
    explicit FamilyFile(const Family& family)
        : EditedParamFile("register/formats.vexlorparam", {{fileIdentity, identityOf(family)}}) {}

private:
    static constexpr const char* fileIdentity =
        R"(plc-brand="siemens" plc-system="step-7" protocol="block_mode" plc-model="simatic_s7-300")";

    static std::string identityOf(const Family& family) {
        return std::string("plc-brand=\"") + family.brand + "\" plc-system=\"" + family.system +
               "\" protocol=\"block_mode\" plc-model=\"" + family.model + "\"";
    }
};

// A time zone for the test's life; the previous one comes back at the end.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* previous = std::getenv("TZ");
        hadPrevious_ = previous != nullptr;
        if (hadPrevious_) previous_ = previous;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadPrevious_)
            setenv("TZ", previous_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool hadPrevious_ = false;
    std::string previous_;
};

// Seconds since the epoch of a UTC calendar time.
inline double utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<double>(timegm(&t));
}

// A register element built by hand, attributes in the order given.
inline std::shared_ptr<Vexlor::ElementXML> registerNode(
    std::initializer_list<std::pair<const char*, const char*>> attributes) {
    auto node = std::make_shared<Vexlor::ElementXML>();
    node->name_ = "Register";
    for (const auto& attribute : attributes)
        node->attributeList_.push_back(
            std::make_shared<Vexlor::AttributeXML>(attribute.first, attribute.second));
    return node;
}

// The register class of the device's controller, as the device chooses it.
inline std::unique_ptr<Register> buildRegister(Vexlor::Device* device,
                                               const std::shared_ptr<Vexlor::ElementXML>& node) {
    switch (device->getPLC()->getBrandID()) {
        case Vexlor::Siemens:
            return std::make_unique<Vexlor::S7Register>(device, node);
        case Vexlor::Beckhoff:
            return std::make_unique<Vexlor::TwinCATRegister>(device, node);
        default:
            return std::make_unique<Vexlor::UnityRegister>(device, node);
    }
}

// The mem-size of the block rw of register/formats.vexlorparam.
constexpr size_t BLOCK_BYTES = 520;

// A fresh service per test and the device dev1 of the family's controller. The block
// images are the bytes of dev1's copy of a block (dev1 has index 0).
class FamilyTest : public vexlor_test::ControllerFixture {
protected:
    FamilyTest() : ControllerFixture({"Register", "Register", "1"}) {}

    void TearDown() override {
        files_.clear();
        ControllerFixture::TearDown();
        Vexlor::Log::topics_ = 0;
    }

    Vexlor::Device* device(const Family& family) {
        files_.push_back(std::make_unique<FamilyFile>(family));
        return controller(files_.back()->path(), family.host)->getDevice("dev1");
    }
    Register& reg(const Family& family, const std::string& name) {
        return *device(family)->getRegister(name);
    }

private:
    std::vector<std::unique_ptr<FamilyFile>> files_;
};

// The bytes of `image` at [from, from + count).
inline Bytes slice(const Bytes& image, uint64_t from, uint64_t count) {
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(from),
                 image.begin() + static_cast<std::ptrdiff_t>(from + count));
}

inline timeval stamp(time_t seconds, suseconds_t micros) {
    timeval ts{};
    ts.tv_sec = seconds;
    ts.tv_usec = micros;
    return ts;
}

}  // namespace register_test

#endif
