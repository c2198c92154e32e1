#ifndef VEXLOR_TESTS_UTILITY_SYSLOGCAPTURE_H
#define VEXLOR_TESTS_UTILITY_SYSLOGCAPTURE_H

// Plays the system logger: a datagram socket bound at /dev/log receives what
// syslog() sends. Only inside the test namespace with a private /dev
// (vexlor_add_gtest ... PRIVATE_DEV); anywhere else it would take over the
// machine's logger, so there it reports itself unusable and tests skip.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace VexlorTest {

struct SyslogRecord {
    int priority = -1;
    std::string ident;
    std::string text;
};

class SyslogCapture {
public:
    static constexpr const char* path = "/dev/log";

    static bool usable() {
        const char* privateDev = std::getenv("VEXLOR_PRIVATE_DEV");
        const char* inNetns = std::getenv("VEXLOR_IN_NETNS");
        return privateDev != nullptr && std::string(privateDev) == "1" && inNetns != nullptr &&
               std::string(inNetns) == "1";
    }

    // Binds before anything opens the log: openlog(LOG_NDELAY) connects at once.
    SyslogCapture() {
        if (!usable()) return;
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path, sizeof(addr.sun_path) - 1);
        ::unlink(path);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SyslogCapture() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(path);
    }
    SyslogCapture(const SyslogCapture&) = delete;
    SyslogCapture& operator=(const SyslogCapture&) = delete;

    bool ready() const { return fd_ >= 0; }

    // The next datagram as sent, or nothing within the time limit.
    std::optional<std::string> nextRaw(int timeoutMs = 2000) const {
        if (fd_ < 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        char buffer[8192];
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<size_t>(n));
    }

    // "<PRI>Mmm dd hh:mm:ss IDENT: TEXT", split into its parts; a datagram of
    // another form comes back whole as text.
    std::optional<SyslogRecord> next(int timeoutMs = 2000) const {
        const std::optional<std::string> raw = nextRaw(timeoutMs);
        if (!raw) return std::nullopt;
        SyslogRecord record;
        record.text = *raw;
        const std::size_t close = raw->find('>');
        const std::size_t identStart = close + 1 + timeStampLength + 1;
        if (raw->empty() || (*raw)[0] != '<' || close == std::string::npos ||
            raw->size() < identStart)
            return record;
        const std::size_t colon = raw->find(": ", identStart);
        if (colon == std::string::npos) return record;
        record.priority = std::atoi(raw->substr(1, close - 1).c_str());
        record.ident = raw->substr(identStart, colon - identStart);
        record.text = raw->substr(colon + 2);
        return record;
    }

private:
    static constexpr std::size_t timeStampLength = 15;  // "Mmm dd hh:mm:ss"
    int fd_ = -1;
};

}  // namespace VexlorTest

#endif
