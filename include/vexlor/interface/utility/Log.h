#ifndef VEXLOR_INTERFACE_UTILITY_LOG_H
#define VEXLOR_INTERFACE_UTILITY_LOG_H

#include <vexlor/interface/utility/Export.h>
#include <vexlor/interface/utility/TsCounter.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

/// One log record: made as a temporary, written when it ends. Callers write records
/// through the macros below, so a disabled topic costs one mask test.
///
/// Threads: records from any thread (one line is one write, to the sink or to standard
/// error and syslog); setSink from any thread, the sink itself called from the thread
/// that writes; the topic masks set at start-up.
class VEXLOR_API Log {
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

    /// Where the records go instead of standard error and syslog: the sink gets each
    /// record whose topic is in either mask, with its topic, from the thread that wrote
    /// it (so it must be safe from several threads at once). An empty sink restores
    /// the default. May be set while other threads log.
    using Sink = std::function<void(uint64_t topic, const std::string& record)>;
    static void setSink(Sink sink);
    /// A record that is written whatever the topics say (a refused setting, a usage
    /// text): to the sink when one is set, else to standard error.
    static void writeAlways(uint64_t topic, const std::string& text);

    /// Composed when the topic is in either mask.
    static bool isEnabled(uint64_t topic) noexcept {
        return (topic & (topics_.load(std::memory_order_relaxed) |
                         systopics_.load(std::memory_order_relaxed))) != 0;
    }
    /// A detail record: `detail` in the standard-error mask and `topic` in either.
    static bool isDetail(uint64_t topic, uint64_t detail) noexcept {
        /// One read of the standard-error mask serves both tests.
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
    static std::shared_ptr<const Sink> currentSink() noexcept;

    static std::shared_ptr<const Sink> sink_;  // read and set with the atomic functions

    uint64_t topic_;
    std::ostringstream os;
};

/// Gives a record's stream expression the type void, so that it may stand as the
/// branch of a conditional expression beside (void)0.
struct LogVoid {
    void operator&(const std::ostream&) const noexcept {}
};

}  // namespace Vexlor

// A record written only when `test` holds: `VEXLOR_LOG(COMM) << "text" << value;`.
// The stream expression is not evaluated otherwise. One expression, not an `if`, so that
// it sits under a caller's `if` or `for` without braces.
#define VEXLOR_LOG_WHEN(test, stream) !(test) ? (void)0 : ::Vexlor::LogVoid() & stream

// A record of `topic`, in either mask.
#define VEXLOR_LOG(topic) \
    VEXLOR_LOG_WHEN(::Vexlor::Log::isEnabled(topic), ::Vexlor::Log(topic).getLog())
// The same, stamped with the delay since the previous delayed record.
#define VEXLOR_LOG_DELAY(topic) \
    VEXLOR_LOG_WHEN(::Vexlor::Log::isEnabled(topic), ::Vexlor::Log(topic).getLogDelay())
// A detail record: `detail` in the standard-error mask and `topic` in either.
#define VEXLOR_LOG_DETAIL(topic, detail) \
    VEXLOR_LOG_WHEN(::Vexlor::Log::isDetail(topic, detail), ::Vexlor::Log(topic).getLog())
// A trace record of `source`, to the system log only.
#define VEXLOR_TRACE(source)                                  \
    VEXLOR_LOG_WHEN(::Vexlor::Log::inSyslog(::Vexlor::TRACE), \
                    ::Vexlor::Log(::Vexlor::TRACE).getTrace(source))

#endif
