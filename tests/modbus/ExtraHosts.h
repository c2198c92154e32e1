#ifndef VEXLOR_TESTS_MODBUS_EXTRAHOSTS_H
#define VEXLOR_TESTS_MODBUS_EXTRAHOSTS_H

#include <string>

namespace vexlor_test {

// Names fault-plc-1 ... fault-plc-N on 127.0.1.1 ... 127.0.1.250, 127.0.2.1 ..., added
// to the hosts file of the test namespace for as long as the object lives: a file of our
// own bound over it inside the process's private mount namespace, never the machine's.
class ExtraHosts {
public:
    explicit ExtraHosts(int count);
    ~ExtraHosts();
    ExtraHosts(const ExtraHosts&) = delete;
    ExtraHosts& operator=(const ExtraHosts&) = delete;

    bool ok() const { return mounted_; }
    const std::string& error() const { return error_; }
    static std::string name(int i) { return "fault-plc-" + std::to_string(i); }
    static std::string address(int i);

private:
    std::string path_;
    std::string error_;
    bool mounted_ = false;
};

}  // namespace vexlor_test

#endif
