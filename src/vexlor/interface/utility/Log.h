#ifndef VEXLOR_INTERFACE_UTILITY_LOG_H
#define VEXLOR_INTERFACE_UTILITY_LOG_H

#include <vexlor/interface/utility/TsCounter.h>

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>

namespace Vexlor {

enum LogTopic : uint64_t {
    TRACE = 1,
    DIAG = 2,
    ERROR = 4,
    DEBUG = 8,
    SETUP = 16,
    ALLOC = 32,
    RECV = 64,
    SEND = 128,
    COMM = 256,
    DATA = 512,
    LOCK = 1024
};

// One log record: made as a temporary, written when it ends. Callers test the topic
// first (isEnabled, isDetail), so a disabled topic costs one mask test.
class Log {
public:
    explicit Log(uint64_t topic) : topic_(topic) {}
    virtual ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    std::ostringstream& getLog();
    std::ostringstream& getLogDelay();
    std::ostringstream& getTrace(const std::string& source);

    static bool setLogArguments(int argc, const char* const argv[]);
    static bool getTopicsFromString(const std::string& text);
    static std::string setTopicToString(uint64_t topic);
    static std::string getLogArguments();
    static void startSyslog(const char* ident, uint64_t topics);
    static void stopSyslog();

    // Composed when the topic is in either mask.
    static bool isEnabled(uint64_t topic) noexcept {
        return (topic & (topics_.load(std::memory_order_relaxed) |
                         systopics_.load(std::memory_order_relaxed))) != 0;
    }
    // A detail record: `detail` in the standard-error mask and `topic` in either.
    static bool isDetail(uint64_t topic, uint64_t detail) noexcept {
        // One read of the standard-error mask serves both tests.
        const uint64_t stderrMask = topics_.load(std::memory_order_relaxed);
        return (detail & stderrMask) != 0 &&
               (topic & (stderrMask | systopics_.load(std::memory_order_relaxed))) != 0;
    }
    static bool inStderr(uint64_t topic) noexcept {
        return (topic & topics_.load(std::memory_order_relaxed)) != 0;
    }
    static bool inSyslog(uint64_t topic) noexcept {
        return (topic & systopics_.load(std::memory_order_relaxed)) != 0;
    }

    static std::atomic<uint64_t> topics_;
    static std::atomic<uint64_t> systopics_;
    static TsCounter timeStamp_;
    static std::atomic<bool> syslogIsStarted_;

private:
    void writePrefixTail();

    uint64_t topic_;
    std::ostringstream os;
};

}  // namespace Vexlor

#endif
