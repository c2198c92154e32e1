#ifndef VEXLOR_TOOLS_PLCSIM_S7ANSWERER_H
#define VEXLOR_TOOLS_PLCSIM_S7ANSWERER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VexlorSim {

// The data blocks an S7 answerer reads and writes, each call under the memory's own
// lock. Both return an S7 item code: ITEM_OK, or why the bytes cannot be served.
class S7Memory {
public:
    static constexpr uint8_t ITEM_OK = 0xFF;
    static constexpr uint8_t ITEM_OUT_OF_RANGE = 0x05;
    static constexpr uint8_t ITEM_NOT_AVAILABLE = 0x0A;

    virtual uint8_t read(uint16_t db, size_t offset, size_t length, uint8_t* out) = 0;
    virtual uint8_t write(uint16_t db, size_t offset, size_t length, const uint8_t* in) = 0;

protected:
    ~S7Memory() = default;
};

// What an S7 controller answers one client, frame by frame (ISO-on-TCP): the COTP
// connection confirm with the request's own parameters, the setup communication
// (granting at most the PDU size and the jobs in flight it is given), and data-block
// reads and writes of up to 20 items, each item refused alone when its block or bytes
// are not served and a read refused whole when its reply would not fit the PDU. A
// frame it does not understand is refused with why(): the server closes that client.
class S7Answerer {
public:
    static constexpr size_t TPKT_BYTES = 4;

    S7Answerer(uint16_t pduSize, uint16_t jobs) noexcept : offeredPdu_(pduSize), jobs_(jobs) {}

    // The length of the frame that starts at bytes once its TPKT header is in (0 before),
    // or false for a header no controller accepts or a frame longer than `room`.
    static bool frameLength(const uint8_t* bytes, size_t have, size_t room, size_t& length);
    // Whether the frame reads or writes memory (what a controller takes its time for),
    // rather than opening the connection.
    static bool isDataJob(const uint8_t* frame, size_t length) noexcept;
    // The reply to one whole frame, appended to `reply`.
    bool answer(const uint8_t* frame, size_t length, S7Memory& memory, std::vector<uint8_t>& reply);
    const std::string& why() const noexcept { return why_; }
    uint16_t grantedPdu() const noexcept { return pduSize_; }

private:
    struct Item {
        uint16_t dbNumber;
        size_t offset;
        size_t bytes;
        uint8_t code;  // ITEM_OK, or why it cannot be served
    };

    bool answerJob(const uint8_t* s7, size_t length, S7Memory& memory, std::vector<uint8_t>& reply);
    bool answerSetup(uint16_t reference, const uint8_t* param, size_t paramLength,
                     std::vector<uint8_t>& reply);
    bool answerRead(uint16_t reference, const uint8_t* param, size_t paramLength, S7Memory& memory,
                    std::vector<uint8_t>& reply);
    bool answerWrite(uint16_t reference, const uint8_t* param, size_t paramLength,
                     const uint8_t* data, size_t dataLength, S7Memory& memory,
                     std::vector<uint8_t>& reply);
    bool parseItems(const uint8_t* param, size_t paramLength);
    bool fail(const char* why);

    uint16_t offeredPdu_;
    uint16_t jobs_;
    uint16_t pduSize_ = 0;  // granted by the setup communication; 0 before
    std::vector<Item> items_;
    std::string why_;
};

}  // namespace VexlorSim

#endif
