/*
 * Wraps one libmodbus TCP context for its whole life, from the constructor to the destructor that
 * closes and frees it; connect has to succeed before read and write can.
 */
#include "ModbusTestClient.h"

#include <modbus.h>

namespace plcsim_test {

ModbusTestClient::ModbusTestClient(const std::string& address, int port)
    : context_(modbus_new_tcp(address.c_str(), port)) {
    modbus_set_response_timeout(context_, 3, 0);
    // The unit the library's requests name.
    modbus_set_slave(context_, 1);
}

ModbusTestClient::~ModbusTestClient() {
    modbus_close(context_);
    modbus_free(context_);
}

bool ModbusTestClient::connect() { return modbus_connect(context_) == 0; }

std::vector<uint16_t> ModbusTestClient::read(int first, int count) {
    std::vector<uint16_t> words(static_cast<size_t>(count));
    // libmodbus returns the number of registers read or -1, so anything but the full count gives
    // the empty vector.
    if (modbus_read_registers(context_, first, count, words.data()) != count) return {};
    return words;
}

bool ModbusTestClient::write(int first, const std::vector<uint16_t>& words) {
    const int count = static_cast<int>(words.size());
    return modbus_write_registers(context_, first, count, words.data()) == count;
}

}  // namespace plcsim_test
