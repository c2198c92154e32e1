#ifndef VEXLOR_TOOLS_VEXLOR_LAYOUT_H
#define VEXLOR_TOOLS_VEXLOR_LAYOUT_H

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace VexlorCli {

// Every fault of a layout, each "SOURCE:LINE: what is wrong" in the order of its lines;
// what() is the first.
class LayoutError : public std::runtime_error {
public:
    explicit LayoutError(std::vector<std::string> faults)
        : std::runtime_error(faults.front()), faults_(std::move(faults)) {}
    const std::vector<std::string>& faults() const noexcept { return faults_; }

private:
    std::vector<std::string> faults_;
};

// The compact description of a controller that `vexlor new` turns into a parameter
// file: the controller's identity as settings ("brand: siemens"), the devices of
// each class ("devices: Pump pump1 pump2") and one line per register
// ("Pump,Status,read-only,speed,float32,1,,none"). Keywords are kept lower-cased,
// formats in their uint8 ... string spelling; names as written.
class Layout {
public:
    struct Register {
        std::string name;
        std::string format;
        uint32_t dim1 = 1;
        uint32_t dim2 = 1;
        uint64_t stringLength = 0;  // strings only
        std::string synchro;
        size_t line = 0;
    };
    struct Block {
        std::string name;
        std::string mode;
        std::vector<Register> registers;
    };
    struct Class {
        std::string name;
        std::vector<Block> blocks;
        std::vector<std::string> devices;
        size_t line = 0;
    };

    // Raises LayoutError with every fault: each line is read on past one, the settings
    // and classes are checked whole, the brand, system and model against each other.
    static Layout read(std::istream& in, const std::string& source);

    const std::string& source() const noexcept { return source_; }

    std::string brand;
    std::string system;
    std::string model;
    std::string mode;
    std::string domain = "VEXLOR";
    int64_t baseAddress = 0;
    std::string owner = "vexlor";
    std::string date;  // empty: the time of generation
    std::vector<Class> classes;

private:
    void readLine(const std::string& text, size_t line);
    void readSetting(const std::string& key, const std::string& value, size_t line);
    void readDevices(const std::string& value, size_t line);
    void readRegister(const std::string& text, size_t line);
    Register registerOf(const std::vector<std::string>& fields, size_t line) const;
    Block& blockOf(Class& owner, const std::string& name, const std::string& mode, size_t line);
    void checkComplete();
    void checkFamily();
    Class& classNamed(const std::string& name, size_t line);
    [[noreturn]] void fail(size_t line, const std::string& what) const;
    // A fault noted, reading on.
    void note(size_t line, const std::string& what);
    // "SOURCE:LINE: what" (no line: "SOURCE: what").
    std::string located(size_t line, const std::string& what) const;
    size_t lineOf(const std::string& setting) const;

    struct Setting {
        std::string key;
        size_t line;
    };
    std::string source_;
    std::vector<Setting> settingsSeen_;
    std::vector<std::string> faults_;
};

}  // namespace VexlorCli

#endif
