/*
 * Builds log records and routes them to standard error, syslog or an installed sink. A record
 * gathers its text in a stream, starting with one of the get functions, and its destructor sends
 * the finished text out. Two atomic masks with one bit per topic pick standard error and syslog
 * independently, while a sink takes the record in place of both. Command-line text fills the
 * standard-error mask, and startSyslog widens the other.
 */
#include <pthread.h>
#include <syslog.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/StringUtilities.h>

#include <iostream>
#include <vector>

namespace Vexlor {

namespace {

// The position of a name is its bit number in LogTopic, so both must keep the same order: ERROR is
// at index 2 and has the value 1 << 2 = 4.
constexpr const char* topicList[] = {"TRACE", "DIAG", "ERROR", "DEBUG", "SETUP", "ALLOC",
                                     "RECV",  "SEND", "COMM",  "DATA",  "LOCK"};
constexpr int topicCount = static_cast<int>(sizeof(topicList) / sizeof(topicList[0]));

}  // namespace

std::atomic<uint64_t> Log::topics_{0};
std::atomic<uint64_t> Log::systopics_{TRACE | DIAG};
TsCounter Log::timeStamp_(true);
std::atomic<bool> Log::syslogIsStarted_{false};
std::shared_ptr<const Log::Sink> Log::sink_;

// An empty function removes the sink and brings back the default outputs. The shared pointer is
// swapped atomically, so a record being written keeps its own reference to the old sink until its
// call returns.
void Log::setSink(Sink sink) {
    std::shared_ptr<const Sink> next;
    if (sink) next = std::make_shared<const Sink>(std::move(sink));
    std::atomic_store(&sink_, std::move(next));
}

std::shared_ptr<const Log::Sink> Log::currentSink() noexcept { return std::atomic_load(&sink_); }

// Skips both masks, so setup failures show even while topics_ is still 0.
void Log::writeAlways(uint64_t topic, const std::string& text) {
    try {
        if (const std::shared_ptr<const Sink> sink = currentSink()) {
            (*sink)(topic, text);
            return;
        }
        const std::string line = text + '\n';
        std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
        std::cerr.flush();
    } catch (...) {
        // A log record must never take the process down.
    }
}

Log::~Log() {
    try {
        const std::string text = os.str();
        if (const std::shared_ptr<const Sink> sink = currentSink()) {
            (*sink)(topic_, text);
            return;
        }
        // Both tests may pass, and the record then goes to both outputs.
        if (inStderr(topic_)) {
            std::string line = text;
            line += '\n';
            std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
            std::cerr.flush();
        }
        // The text is data, never a format.
        if (inSyslog(topic_)) syslog(LOG_INFO, "%s", text.c_str());
    } catch (...) {
        // A log record must never take the process down.
    }
}

void Log::writePrefixTail() {
    os << "s VEXLOR" << setTopicToString(topic_) << "(thread "
       << static_cast<unsigned long>(pthread_self()) << "): ";
}

std::ostringstream& Log::getLog() {
    const double now = timeStamp_.getValue(1);
    os << "TIME ";
    // Five significant digits, so 123.456 shows as 123.46; the setting stays on the stream for
    // numbers the caller adds.
    os.precision(5);
    os << now;
    writePrefixTail();
    return os;
}

std::ostringstream& Log::getLogDelay() {
    const double ms = timeStamp_.getDelay(1000);
    os << "DELAY ";
    os.precision(5);
    os << ms << "ms VEXLOR" << setTopicToString(topic_) << "(thread "
       << static_cast<unsigned long>(pthread_self()) << "): ";
    return os;
}

std::ostringstream& Log::getTrace(const std::string& source) {
    os << "Environment=prod|MessageType=static|MessageSeverity=info|SenderType=library|"
          "SenderDomain=vexlor|SenderSubdomain=client|"
       << "SenderSource=" << source << "||";
    return os;
}

bool Log::setLogArguments(int argc, const char* const argv[]) {
    if (argv == nullptr) return true;
    // Stops one short of argc because the option needs a value after it. The first such pair
    // decides, and without one the masks stay as they are.
    for (int i = 0; i + 1 < argc; ++i) {
        if (argv[i] != nullptr && std::string(argv[i]) == "-plcLog" && argv[i + 1] != nullptr)
            return getTopicsFromString(argv[i + 1]);
    }
    return true;
}

bool Log::getTopicsFromString(const std::string& text) {
    std::vector<std::string> tokens;
    StringUtilities::tokenize(text, tokens, ",");
    uint64_t mask = 0;
    for (const std::string& token : tokens) {
        int bit = 0;
        while (bit < topicCount && token != topicList[bit]) ++bit;
        if (bit == topicCount) {
            writeAlways(ERROR, "VEXLOR setup failed: Unknown diagnostic topic: " + token);
            return false;
        }
        mask |= uint64_t{1} << bit;
    }
    // Stored only after every name was recognised, so a bad list leaves the old mask. The new mask
    // replaces it: "ERROR,DEBUG" gives 4 | 8 = 12.
    topics_ = mask;
    return true;
}

std::string Log::setTopicToString(uint64_t topic) {
    int index = 0;
    // Finds the highest set bit, which names a combined topic: 6 (ERROR and DIAG) halves to 3,
    // then 1, giving index 2, ERROR. Zero gives index 0.
    for (uint64_t value = topic; value > 1; value >>= 1) ++index;
    if (index >= topicCount) {
        writeAlways(ERROR, "Unknown topic id: '" + std::to_string(topic) +
                               "'. Giving ERROR topic as default.");
        index = 2;
    }
    return std::string("/") + topicList[index];
}

std::string Log::getLogArguments() {
    std::string usage = std::string("-plcLog ") + topicList[0] + "[,";
    for (int i = 1; i < topicCount - 1; ++i) usage += std::string(topicList[i]) + ",";
    usage += std::string(topicList[topicCount - 1]) + "] ";
    return usage;
}

void Log::startSyslog(const char* ident, uint64_t topics) {
    // While syslog is started, a second call changes nothing, and its topics are not added either.
    if (syslogIsStarted_) return;
    systopics_ |= topics;
    openlog(ident, LOG_NDELAY, LOG_LOCAL2);
    syslogIsStarted_ = true;
}

void Log::stopSyslog() {
    if (!syslogIsStarted_) return;
    syslogIsStarted_ = false;
    closelog();
    if (isEnabled(SETUP)) Log(SETUP).getLog() << "syslog service has been stopped.";
}

}  // namespace Vexlor
