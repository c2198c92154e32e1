// The floor of a group transfer: N plain TCP links to the same peers as the library's
// controllers, one request each sent all at once and every reply gathered by one epoll
// loop in the calling thread, read by the length its header gives (TPKT for S7, MBAP for
// Modbus) and not looked at otherwise. S7 links are opened with the library's own frame
// builders (connection request, setup communication) and then send the bytes of the
// library's read job.
#ifndef VEXLOR_BENCH_SUPPORT_RAWGROUP_H
#define VEXLOR_BENCH_SUPPORT_RAWGROUP_H

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexlor_bench {

class RawGroup {
public:
    enum class Framing { Tpkt, Mbap };

    // Every link added without its own sends `request`; its replies are framed by
    // `framing`.
    RawGroup(Framing framing, std::vector<uint8_t> request);
    ~RawGroup();
    RawGroup(const RawGroup&) = delete;
    RawGroup& operator=(const RawGroup&) = delete;

    // The request of one read of `count` bytes from the start of data block `db`, as the
    // library sends it.
    static std::vector<uint8_t> s7ReadRequest(uint16_t db, uint16_t count);
    // A read of `count` holding registers from `first`, unit 1.
    static std::vector<uint8_t> modbusReadRequest(uint16_t first, uint16_t count);

    // A link to `address` (dotted IPv4), for S7 past its connection and setup; empty, or
    // why not.
    std::string add(const std::string& address, uint16_t port);
    // The same with a framing and request of its own: a group of both families.
    std::string add(const std::string& address, uint16_t port, Framing framing,
                    std::vector<uint8_t> request);
    // One request on each of the first `count` links (at most size()) and every reply
    // whole; false on a failure or after 2 s.
    bool exchange(size_t count);
    size_t size() const noexcept { return links_.size(); }

private:
    struct Link {
        Framing framing = Framing::Tpkt;
        std::vector<uint8_t> request;
        int fd = -1;
        size_t got = 0;
        bool done = false;
        uint8_t reply[1024] = {};
    };

    std::string openS7(int fd) const;
    static size_t headerSize(Framing framing) noexcept;
    static size_t frameSize(Framing framing, const uint8_t* header) noexcept;
    // Reads what has arrived; false on a closed link or a frame too large.
    bool take(Link& link) const;

    const Framing framing_;
    const std::vector<uint8_t> request_;
    int epoll_ = -1;
    std::vector<Link> links_;
    std::vector<epoll_event> events_;
};

}  // namespace vexlor_bench

#endif
