#ifndef VEXLOR_TESTS_PLCSIM_MODBUSTESTCLIENT_H
#define VEXLOR_TESTS_PLCSIM_MODBUSTESTCLIENT_H

#include <cstdint>
#include <string>
#include <vector>

struct _modbus;

namespace plcsim_test {

// A libmodbus client on port 502 of one address, answers awaited 3 s at most.
class ModbusTestClient {
public:
    explicit ModbusTestClient(const std::string& address, int port = 502);
    ~ModbusTestClient();
    ModbusTestClient(const ModbusTestClient&) = delete;
    ModbusTestClient& operator=(const ModbusTestClient&) = delete;

    bool connect();
    // The registers read, or none when the read failed.
    std::vector<uint16_t> read(int first, int count);
    bool write(int first, const std::vector<uint16_t>& words);

private:
    _modbus* context_;
};

}  // namespace plcsim_test

#endif
