#ifndef VEXLOR_TESTS_S7_HOSTILES7SERVER_H
#define VEXLOR_TESTS_S7_HOSTILES7SERVER_H

#include <HostileListener.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vexlor_test {

using Frame = std::vector<uint8_t>;

struct S7Request {
    enum Kind { Connect, Setup, Read, Write, SzlFirst, SzlNext, Other };
    Kind kind = Other;
    uint16_t reference = 0;
    uint16_t db = 0;
    uint32_t start = 0;  // byte
    uint16_t count = 0;  // bytes
    Frame data;          // of a write
    uint16_t szlId = 0;
    size_t pduLength = 0;     // the S7 PDU of the request
    uint16_t remoteTsap = 0;  // of a connection request
    uint16_t pduAsked = 0;    // of a setup request
};

class HostileS7Server;
// What the server does with one request on connection fd; whether the connection stays.
using S7Behaviour = std::function<bool(int fd, const S7Request& request, HostileS7Server& server)>;

// An S7 server of our own: it connects, grants the PDU and parallel jobs it offers, and
// serves data block 1 (every other block is missing) and one order-code SZL, so that
// sizes and jobs other than Snap7's server offers can be tried. Armed behaviours answer
// one request of their kind the way a real controller never would. With `reverse` it
// collects the requests in flight and answers them last first. One thread per
// connection; it stops when destroyed, or by itself after 100 s.
class HostileS7Server {
public:
    static constexpr uint16_t dataBlock = 1;
    static constexpr size_t blockSize = 70000;

    struct Offer {
        uint16_t pdu = 960;
        uint16_t jobs = 1;
        bool reverse = false;
        bool upToAsked = false;  // grant the PDU asked when it is smaller than pdu
    };

    HostileS7Server();
    ~HostileS7Server();
    HostileS7Server(const HostileS7Server&) = delete;
    HostileS7Server& operator=(const HostileS7Server&) = delete;

    bool start(const std::string& address, int port = 102);
    void stop();

    void setOffer(const Offer& offer);
    // The next request of `kind` gets `behaviour`; behaviours armed for one kind answer
    // its requests in turn.
    void arm(S7Request::Kind kind, S7Behaviour behaviour);
    uint8_t byteAt(size_t at);
    void setByte(size_t at, uint8_t value);
    // The most requests that were in flight at once, and the longest request PDU.
    size_t maxInFlight() const noexcept { return maxInFlight_; }
    size_t longestRequest() const noexcept { return longestRequest_; }
    int connections() const noexcept { return listener_.connections(); }
    // The remote TSAP and the PDU size of the last connection.
    uint16_t remoteTsap() const noexcept { return remoteTsap_; }
    uint16_t pduAsked() const noexcept { return pduAsked_; }

    // The answer a sound controller gives, ISO headers included.
    Frame saneReply(const S7Request& request);
    // TPKT and COTP data headers in front of an S7 PDU.
    static Frame iso(const Frame& pdu);
    static uint8_t pattern(size_t at) { return static_cast<uint8_t>(at * 7 + 3); }
    static bool sendAll(int fd, const Frame& bytes);

private:
    void serveConnection(int fd);
    bool readRequest(int fd, S7Request& request);
    bool answer(int fd, const S7Request& request);
    S7Behaviour take(S7Request::Kind kind);
    Frame readReply(const S7Request& request);
    Frame writeReply(const S7Request& request);

    HostileListener listener_{50};
    std::atomic<size_t> maxInFlight_{0};
    std::atomic<size_t> longestRequest_{0};
    std::atomic<uint16_t> remoteTsap_{0};
    std::atomic<uint16_t> pduAsked_{0};
    std::mutex mutex_;  // everything below
    Offer offer_;
    std::map<S7Request::Kind, std::deque<S7Behaviour>> armed_;
    Frame memory_;
};

}  // namespace vexlor_test

#endif
