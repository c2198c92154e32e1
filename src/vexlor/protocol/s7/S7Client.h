#ifndef VEXLOR_PROTOCOL_S7_S7CLIENT_H
#define VEXLOR_PROTOCOL_S7_S7CLIENT_H

#include <vexlor/protocol/core/TcpTransport.h>
#include <vexlor/protocol/s7/s7_error.h>
#include <vexlor/protocol/s7/s7_pdu.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vexlor {

struct S7Settings {
    std::string host;
    uint16_t port = 102;
    int rack = 0;
    int slot = 2;
    uint16_t pduRequest = 960;
    double connectTimeout = 2.0;
    double replyTimeout = 2.0;
    // The most one whole transfer may take (at least one reply time-out).
    double transferTimeout = 30.0;
    TcpTransport::KeepAlive keepAlive;
    // When the whole connect (TCP, ISO connection, setup) must be done; none: each step
    // has its own time-out alone.
    TcpTransport::Deadline openBy = TcpTransport::Deadline::max();
    // Where the link's requests and round trips are counted; none: nowhere.
    std::shared_ptr<LinkCounters> counters{};
};

// One S7 link: ISO connection, setup communication, then data-block transfers split into
// jobs that fit the negotiated PDU, several in flight up to the granted number, and SZL
// reads. Not locked: one caller at a time. Once connected a transfer allocates nothing.
class S7Client {
public:
    static constexpr uint16_t minPduSize = 240;
    static constexpr uint16_t maxPduSize = 960;
    static constexpr uint16_t maxJobs = 8;
    static constexpr size_t maxTransferSize = 65535;
    static constexpr size_t maxSzlParts = 32;

    S7Client();
    S7Client(const S7Client&) = delete;
    S7Client& operator=(const S7Client&) = delete;

    S7Error connect(const S7Settings& settings) noexcept;
    void close() noexcept;
    bool isOpen() const noexcept { return transport_.isOpen(); }

    // Bytes [start, start + size) of data block `db`. A read fills `data` only when the
    // whole transfer succeeded.
    S7Error readDB(uint16_t db, uint32_t start, size_t size, uint8_t* data) noexcept;
    // firstLast: a write of several jobs sends its first job alone, after every other
    // was answered, so that the block's first bytes (a header, a sequence word) change
    // only once the rest has landed. A write of several jobs is not atomic either way:
    // writtenBytes() tells how many bytes the controller took before a failure.
    S7Error writeDB(uint16_t db, uint32_t start, size_t size, const uint8_t* data,
                    bool firstLast = false) noexcept;
    size_t writtenBytes() const noexcept { return written_; }

    // One area of a read of several.
    struct Area {
        uint16_t db = 0;
        uint32_t start = 0;
        size_t size = 0;
        uint8_t* bytes = nullptr;  // what a read fills, what a write sends
        S7Error result = S7_OK;    // S7_CPU_REFUSED (cpuCode) for an area the controller refused
        uint16_t cpuCode = 0;
        bool done = false;  // its bytes moved
    };
    // Several areas in as few round trips as the link allows: those that fit one reply
    // packed into multi-item requests within the negotiated PDU, up to the granted jobs
    // in flight, a larger one split as readDB splits it. An area the controller refuses
    // fails alone (its result); a failure of the link ends the call, the areas whose
    // replies came before it done.
    S7Error readAreas(Area* areas, size_t count) noexcept;
    // Several areas written so, each area whole in one item or, larger, as writeDB writes
    // it (firstLast as there); an area the controller refuses fails alone.
    S7Error writeAreas(Area* areas, size_t count, bool firstLast = false) noexcept;
    // The records of one SZL (after its 4-byte header of record length and count are
    // kept), at most `capacity` bytes.
    S7Error readSzl(uint16_t id, uint16_t index, uint8_t* out, size_t capacity,
                    size_t& length) noexcept;

    uint16_t pduSize() const noexcept { return pduSize_; }
    uint16_t jobs() const noexcept { return jobs_; }
    // The controller's code of the last S7_CPU_REFUSED.
    uint16_t cpuCode() const noexcept { return cpuCode_; }
    // What went wrong last, for people: "connection refused", "no reply within 2.0 s",
    // "CPU : Item not available".
    const std::string& lastReason() const noexcept { return reason_; }

private:
    struct Job {
        uint16_t reference = 0;
        size_t offset = 0;
        uint16_t count = 0;
        bool active = false;
    };
    struct Transfer {
        bool write;
        uint16_t db;
        uint32_t start;
        size_t size;
        const uint8_t* source;
        size_t chunk;
        size_t jobCount;
        bool firstLast;  // the first job goes alone, once all the others are answered
    };

    S7Error fail(S7Error err, const std::string& reason) noexcept;
    S7Error transportFailure(TransportResult result) noexcept;
    S7Error isoConnect(const S7Settings& settings) noexcept;
    S7Error negotiate(uint16_t pduRequest) noexcept;
    S7Error sendPdu(size_t pduLength, TcpTransport::Deadline deadline) noexcept;
    S7Error receivePdu(TcpTransport::Deadline deadline) noexcept;
    S7Error exchange(size_t pduLength) noexcept;
    S7Error checkRequest(uint32_t start, size_t size) noexcept;
    S7Error reserveStaging(size_t size) noexcept;
    S7Error run(const Transfer& transfer) noexcept;
    S7Error runJobs(const Transfer& transfer, TcpTransport::Deadline whole) noexcept;
    std::string timeoutText() const;
    S7Error sendJob(const Transfer& transfer, size_t jobNo, Job& job,
                    TcpTransport::Deadline deadline) noexcept;
    S7Error receiveReply(std::array<Job, maxJobs>& jobs, size_t& inFlight,
                         TcpTransport::Deadline deadline, Job*& job) noexcept;
    S7Error takeReply(const Transfer& transfer, std::array<Job, maxJobs>& jobs, size_t& inFlight,
                      TcpTransport::Deadline deadline) noexcept;
    S7Error cpuRefusal(uint16_t code) noexcept;
    // Areas [first, first + count) of packed_ in one multi-item request.
    struct Pack {
        size_t first;
        size_t count;
    };
    S7Error transferAreas(Area* areas, size_t count, bool write, bool firstLast) noexcept;
    size_t itemBytes(size_t size) const noexcept;
    size_t packRoom() const noexcept;
    bool fitsOneItem(size_t size) const noexcept;
    void planPacks(const Area* areas, size_t count);
    S7Error runPacks(Area* areas, TcpTransport::Deadline whole) noexcept;
    size_t packItems(const Area* areas, const Pack& pack) noexcept;
    S7Error sendPack(const Area* areas, size_t packNo, Job& job,
                     TcpTransport::Deadline deadline) noexcept;
    S7Error takePackReply(Area* areas, std::array<Job, maxJobs>& jobs, size_t& inFlight,
                          TcpTransport::Deadline deadline) noexcept;
    S7Error readSzlParts(uint16_t id, uint16_t index, uint8_t* out, size_t capacity,
                         size_t& length) noexcept;
    TcpTransport::Deadline replyDeadline(TcpTransport::Deadline whole) noexcept;
    TcpTransport::Deadline connectDeadline() noexcept;
    uint16_t nextReference() noexcept;

    TcpTransport transport_;
    double replyTimeout_ = 2.0;
    double transferTimeout_ = 30.0;
    uint16_t pduSize_ = 0;
    uint16_t jobs_ = 1;
    uint16_t reference_ = 0;
    uint16_t cpuCode_ = 0;
    std::string reason_;
    size_t written_ = 0;          // the bytes of the last write's answered jobs
    double transferSeconds_ = 0;  // the whole deadline of the transfer under way
    bool wholeBinds_ = false;     // the wait under way ends at that deadline
    double connectTimeout_ = 2.0;
    TcpTransport::Deadline openBy_ = TcpTransport::Deadline::max();  // of a connect under way
    bool openingBinds_ = false;     // the wait under way ends at the opening's deadline
    std::vector<uint8_t> request_;  // ISO header and one S7 PDU
    std::vector<uint8_t> reply_;    // one S7 PDU, reassembled from its fragments
    size_t replyLength_ = 0;
    std::vector<uint8_t> staging_;  // a read lands here until every job has succeeded
    std::vector<size_t> packed_;    // the areas of a read of several that fit one reply
    std::vector<Pack> packs_;
    std::array<S7ReadItem, S7_MAX_READ_ITEMS> items_{};
    std::array<S7ItemReply, S7_MAX_READ_ITEMS> itemReplies_{};
    std::array<const uint8_t*, S7_MAX_READ_ITEMS> packData_{};  // a write's items' bytes
    std::array<uint8_t, S7_MAX_READ_ITEMS> itemCodes_{};        // a write's return codes
    bool packWrite_ = false;                                    // the packs under way write
};

}  // namespace Vexlor

#endif
