/*
 * Builds one simulated controller from a parameter file and passes calls on to the protocol server
 * that holds its memory. The constructor picks the server by the layout's protocol and writes the
 * checksum into it, so the value is in place before start() opens the address. Reads, pokes and
 * settings go through the PlcServer interface; register access needs the concrete Modbus server
 * behind registers_. The static functions turn option texts into numbers and raise
 * std::invalid_argument, while setters with a limit check it again and raise a VexlorException.
 */
#include "PlcSimulator.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <stdexcept>

#include "ModbusServer.h"
#include "S7Server.h"

namespace VexlorSim {

namespace {

// The transactions in flight a Modbus module queues at most, as the library keeps them,
// and the jobs an S7 CPU grants at most.
constexpr int maxDepth = 16;
constexpr int maxJobs = 8;

// Taking two digits at most keeps std::stoi from overflowing, and any other text becomes 0, which
// the range check refuses like a real 0. With most at 8, "8" and "08" give 8, while "9", "-1" and
// an empty text raise.
int whichCount(const std::string& text, const char* option, int most) {
    const bool plain = !text.empty() && text.size() <= 2 &&
                       text.find_first_not_of("0123456789") == std::string::npos;
    const int count = plain ? std::stoi(text) : 0;
    if (count < 1 || count > most)
        throw std::invalid_argument(std::string(option) + " takes 1 to " + std::to_string(most) +
                                    ", not '" + text + "'");
    return count;
}

}  // namespace

using Vexlor::VexlorException;

PlcSimulator::PlcSimulator(const std::string& paramFile, const std::string& address, uint16_t port)
    : layout_(paramFile), address_(resolve(address)), port_(port) {
    if (layout_.getProtocol() == Protocol::S7) {
        server_ = std::make_unique<S7Server>(layout_.getDataBlocks());
    } else {
        auto modbus = std::make_unique<ModbusServer>(layout_.getRegisterCount());
        // Points at the object that server_ owns from the next line on, so it has to be taken
        // before the move empties modbus. For S7 it stays null, which modbus() tests.
        registers_ = modbus.get();
        server_ = std::move(modbus);
    }
    if (layout_.getChecksumPosition()) setChecksum(layout_.getChecksum());
}

PlcSimulator::~PlcSimulator() { stop(); }

std::string PlcSimulator::resolve(const std::string& address) {
    if (address.empty()) return "0.0.0.0";
    addrinfo hints{};
    // Asking for IPv4 alone is what permits the cast to sockaddr_in and the INET_ADDRSTRLEN buffer
    // below; of several results the first is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_PLC_HOSTNAME, address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof(text));
    // ai_addr points into this list, so it is released only once the address has been copied out
    // as text.
    freeaddrinfo(found);
    return text;
}

void PlcSimulator::start() { server_->start(address_, port_); }

uint16_t PlcSimulator::getPort() const noexcept { return port_ != 0 ? port_ : ownPort(); }

uint16_t PlcSimulator::ownPort() const noexcept {
    return layout_.getProtocol() == Protocol::S7 ? 102 : 502;
}

void PlcSimulator::stop() noexcept { server_->stop(); }

bool PlcSimulator::isRunning() const noexcept { return server_->isRunning(); }

std::vector<uint8_t> PlcSimulator::read(uint64_t area, uint64_t offset, size_t length) const {
    return server_->read(area, offset, length);
}

void PlcSimulator::poke(uint64_t area, uint64_t offset, const std::vector<uint8_t>& bytes) {
    server_->write(area, offset, bytes);
}

// Gate for the register calls: registers_ is set for Modbus alone, so an S7 controller raises here
// instead of following a null pointer.
ModbusServer& PlcSimulator::modbus() const {
    if (registers_ == nullptr)
        throw VexlorException(
            VEXLOR_HERE, "An S7 controller has no holding registers: " + layout_.getParamFile());
    return *registers_;
}

std::vector<uint16_t> PlcSimulator::readRegisters(size_t first, size_t count) const {
    return modbus().readRegisters(first, count);
}

void PlcSimulator::pokeRegisters(size_t first, const std::vector<uint16_t>& words) {
    modbus().writeRegisters(first, words);
}

void PlcSimulator::setReplyDelay(std::chrono::milliseconds delay) { server_->setReplyDelay(delay); }

// The size is checked before the protocol matters: a Modbus controller given 100 is told about the
// size, and its server refuses only the three sizes let through here.
void PlcSimulator::setPduSize(uint16_t bytes) {
    if (bytes != 240 && bytes != 480 && bytes != 960)
        throw VexlorException(VEXLOR_HERE,
                              "an S7 PDU of 240, 480 or 960 bytes, not " + std::to_string(bytes));
    server_->setPduSize(bytes);
}

void PlcSimulator::setDepth(int transactions) {
    if (layout_.getProtocol() != Protocol::Modbus)
        throw VexlorException(VEXLOR_HERE, "S7 has jobs in flight, not a depth (--jobs)");
    if (transactions < 1 || transactions > maxDepth)
        throw VexlorException(
            VEXLOR_HERE, "1 to 16 transactions in flight, not " + std::to_string(transactions));
    server_->setInFlight(transactions);
}

void PlcSimulator::setJobs(int jobs) {
    if (layout_.getProtocol() != Protocol::S7)
        throw VexlorException(VEXLOR_HERE, "Modbus has transactions in flight, not jobs (--depth)");
    if (jobs < 1 || jobs > maxJobs)
        throw VexlorException(VEXLOR_HERE, "1 to 8 S7 jobs in flight, not " + std::to_string(jobs));
    server_->setInFlight(jobs);
}

void PlcSimulator::setChecksum(uint32_t checksum) {
    const auto& position = layout_.getChecksumPosition();
    if (!position)
        throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_REGISTER_NAME,
                              "_checksum of the device VexlorHeader in " + layout_.getParamFile());
    server_->write(position->area, position->offset, layout_.encodeChecksum(checksum));
}

// Naming the protocol's own port counts as naming none: a Modbus controller built with 0 or 502
// gives the bare address, one built with 102 gets ":102" appended.
std::string PlcSimulator::getEndpoint() const {
    if (port_ == 0 || port_ == ownPort()) return address_;
    return address_ + ":" + std::to_string(port_);
}

uint16_t PlcSimulator::whichPort(const std::string& text) {
    // Five digits cannot overflow std::stoul but still admit 65536 to 99999, hence the range check
    // afterwards. Leading zeros pass: "00502" gives 502.
    const bool plain = !text.empty() && text.size() <= 5 &&
                       text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long port = plain ? std::stoul(text) : 0;
    if (port == 0 || port > 65535)
        throw std::invalid_argument("--port takes a number from 1 to 65535, not '" + text + "'");
    return static_cast<uint16_t>(port);
}

std::chrono::milliseconds PlcSimulator::whichDelay(const std::string& text) {
    // Here 0 is a valid value, so bad text cannot be mapped to 0 as in whichPort() and is refused
    // directly. Six digits, 999999 at most, fit an int.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("--reply-delay takes whole milliseconds, 0 to 999999, not '" +
                                    text + "'");
    return std::chrono::milliseconds(std::stoi(text));
}

uint16_t PlcSimulator::whichPduSize(const std::string& text) {
    if (text != "240" && text != "480" && text != "960")
        throw std::invalid_argument("--pdu takes 240, 480 or 960, not '" + text + "'");
    return static_cast<uint16_t>(std::stoi(text));
}

int PlcSimulator::whichDepth(const std::string& text) {
    return whichCount(text, "--depth", maxDepth);
}

int PlcSimulator::whichJobs(const std::string& text) { return whichCount(text, "--jobs", maxJobs); }

std::string PlcSimulator::describe() const {
    if (layout_.getProtocol() == Protocol::S7) {
        const size_t count = layout_.getDataBlocks().size();
        return "S7, " + std::to_string(count) + (count == 1 ? " data block" : " data blocks");
    }
    const size_t count = layout_.getRegisterCount();
    return "Modbus, " + std::to_string(count) +
           (count == 1 ? " holding register" : " holding registers");
}

}  // namespace VexlorSim
