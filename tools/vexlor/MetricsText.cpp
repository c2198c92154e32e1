/*
 * Writes snapshots of controllers as Prometheus text metrics into one string. render() calls the
 * write functions in turn, and these open a Family, which writes the HELP and TYPE lines at once,
 * then loop over the snapshots to add samples. That order matters, since the format wants all
 * lines of a family together: one family is finished for every controller before the next is
 * opened. Label values pass through escapeLabel() and floating-point values through number(),
 * while integer counters go through std::to_string.
 */
#include "MetricsText.h"

#include <vexlor/interface/utility/VexlorException.h>

#include <charconv>
#include <cmath>
#include <map>

namespace VexlorCli {

// One metric family: its HELP and TYPE lines, then its samples.
class MetricsText::Family {
public:
    // The header is written even when no sample follows. help goes in as it is, so it must hold no
    // line break or backslash. The string passed as out is kept by reference and must outlive the
    // Family.
    Family(std::string& out, const std::string& name, const char* type, const char* help)
        : out_(out), name_(name) {
        out_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }

    // suffix is empty but for histograms, whose samples add _bucket, _sum or _count to the
    // family's name.
    void sample(const std::string& suffix, const std::string& labels, const std::string& value) {
        out_ += name_ + suffix + "{" + labels + "} " + value + "\n";
    }

private:
    std::string& out_;
    const std::string name_;
};

namespace {

std::string label(const char* name, const std::string& value) {
    return std::string(name) + "=\"" + MetricsText::escapeLabel(value) + "\"";
}

std::string controllerLabel(const ControllerSnapshot& snapshot) {
    return label("controller", snapshot.name);
}

// The failures every receive may meet, shown at 0 until they happen, so that a rate
// over them starts from the first scrape: a link not open, a failed request.
const int32_t EXPECTED_ERRORS[] = {Vexlor::COMM_NOT_CONNECTED_YET, Vexlor::UNEXPECTED_ERROR};

std::map<int32_t, uint64_t> errorsWithZeros(const TransferCounts& counts) {
    std::map<int32_t, uint64_t> all = counts.errorsByCode;
    // emplace() leaves a code that is already counted alone: one with 3 failures keeps its 3, an
    // absent one gets 0. Working on a copy keeps the snapshot unchanged.
    for (const int32_t code : EXPECTED_ERRORS) all.emplace(code, 0);
    return all;
}

}  // namespace

// Escapes the three characters the format treats specially in label values; other bytes, tabs
// included, pass unchanged.
std::string MetricsText::escapeLabel(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string MetricsText::number(double value) {
    // These are the format's own spellings, unlike the lower-case ones to_chars would give.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

std::string MetricsText::render(const Snapshots& snapshots) {
    std::string out;
    writeValues(out, snapshots);
    writeLinks(out, snapshots);
    writeCounts(out, snapshots);
    writeHistogram(out, snapshots);
    writeLinkStats(out, snapshots);
    return out;
}

void MetricsText::writeValues(std::string& out, const Snapshots& snapshots) {
    Family family(out, "vexlor_register_value", "gauge",
                  "Last received value of a numeric register element (dates in seconds since "
                  "the epoch).");
    for (const auto& snapshot : snapshots)
        for (const BlockSample& block : snapshot->blocks) {
            // A block with a non-zero result gives no sample at all, so its series are missing
            // from the text while it fails.
            if (block.result != 0) continue;
            // Built once per block and ending in a comma, because writeRegister() puts the
            // register label straight behind it.
            const std::string labels = controllerLabel(*snapshot) + "," +
                                       label("device", block.device) + "," +
                                       label("block", block.block) + ",";
            for (const RegisterSample& reg : block.registers)
                if (reg.epoch() > 0) writeRegister(family, labels, reg);
        }
}

void MetricsText::writeRegister(Family& family, const std::string& labels,
                                const RegisterSample& reg) {
    const std::vector<double> numbers = reg.values.numbers();
    const std::string named = labels + label("register", reg.name);
    if (reg.values.isScalar()) {
        if (!numbers.empty()) family.sample("", named, number(numbers.front()));
        return;
    }
    const size_t columns = reg.values.columns();
    for (size_t k = 0; k < numbers.size(); ++k) {
        // Elements are numbered from 0, row by row: with 3 columns, k = 4 gives row 1 and column
        // 1. A single array has one index label and never divides by columns, which must not be 0
        // for a matrix.
        const std::string index = reg.values.isSingleArray()
                                      ? label("index", std::to_string(k))
                                      : label("row", std::to_string(k / columns)) + "," +
                                            label("column", std::to_string(k % columns));
        family.sample("", named + "," + index, number(numbers[k]));
    }
}

// value is called once per snapshot and returns finished text, so counters can stay exact integers
// while floating-point gauges use number().
template <typename Value>
void MetricsText::writePerController(std::string& out, const Snapshots& snapshots, const char* name,
                                     const char* type, const char* help, Value value) {
    Family family(out, name, type, help);
    for (const auto& snapshot : snapshots)
        family.sample("", controllerLabel(*snapshot), value(*snapshot));
}

void MetricsText::writeLinks(std::string& out, const Snapshots& snapshots) {
    writePerController(
        out, snapshots, "vexlor_link_up", "gauge", "Whether the link to the controller is open.",
        [](const ControllerSnapshot& s) { return s.link == LinkState::Up ? "1" : "0"; });
}

void MetricsText::writeCounts(std::string& out, const Snapshots& snapshots) {
    writePerController(out, snapshots, "vexlor_polls_total", "counter",
                       "Polls of the controller's blocks.",
                       [](const ControllerSnapshot& s) { return std::to_string(s.polls); });
    writePerController(
        out, snapshots, "vexlor_transfers_total", "counter",
        "Block receives, one per device and block of a poll.",
        [](const ControllerSnapshot& s) { return std::to_string(s.counts.transfers); });
    // Opened only after both calls above have finished their families, so the lines do not mix.
    Family errors(out, "vexlor_transfer_errors_total", "counter",
                  "Block receives that failed, by the library's result code.");
    for (const auto& snapshot : snapshots)
        for (const auto& [code, count] : errorsWithZeros(snapshot->counts))
            errors.sample("",
                          controllerLabel(*snapshot) + "," + label("code", std::to_string(code)),
                          std::to_string(count));
}

template <typename Buckets>
void MetricsText::writeBuckets(Family& family, const std::string& controller,
                               const Buckets& buckets, double sum, uint64_t count) {
    // The buckets hold separate counts, the format wants running totals: 2, 3 and 1 become 2, 5
    // and 6. A bucket past the last bound is labelled +Inf, so there must be exactly one more
    // bucket than bounds, and the format expects the +Inf total to equal count.
    uint64_t cumulative = 0;
    for (size_t k = 0; k < buckets.size(); ++k) {
        cumulative += buckets[k];
        const std::string bound =
            k < Vexlor::LinkStats::bounds.size() ? number(Vexlor::LinkStats::bounds[k]) : "+Inf";
        family.sample("_bucket", controller + "," + label("le", bound), std::to_string(cumulative));
    }
    family.sample("_sum", controller, number(sum));
    family.sample("_count", controller, std::to_string(count));
}

void MetricsText::writeHistogram(std::string& out, const Snapshots& snapshots) {
    Family family(out, "vexlor_transfer_duration_seconds", "histogram",
                  "Time a block receive took.");
    for (const auto& snapshot : snapshots) {
        const TransferCounts& counts = snapshot->counts;
        // The count is the number also shown as vexlor_transfers_total. counts.buckets must be
        // divided by the LinkStats bounds, since writeBuckets() labels both histograms with them.
        writeBuckets(family, controllerLabel(*snapshot), counts.buckets, counts.seconds,
                     counts.transfers);
    }
}

// What the library measured of each link: its requests (S7 jobs, Modbus requests), the
// late replies it dropped and its fall-backs, and their round trips, from a request's
// sending to the first bytes of its reply.
void MetricsText::writeLinkStats(std::string& out, const Snapshots& snapshots) {
    writePerController(
        out, snapshots, "vexlor_requests_total", "counter",
        "Requests the link sent: S7 jobs and Modbus requests, openings' included.",
        [](const ControllerSnapshot& s) { return std::to_string(s.linkStats.requests); });
    writePerController(
        out, snapshots, "vexlor_round_trip_last_seconds", "gauge",
        "The round trip of the link's last answered request.",
        [](const ControllerSnapshot& s) { return number(s.linkStats.lastRoundTrip); });
    writePerController(
        out, snapshots, "vexlor_late_replies_total", "counter",
        "Modbus replies that came after their request's time-out, known by their ids and dropped.",
        [](const ControllerSnapshot& s) { return std::to_string(s.linkStats.lateReplies); });
    writePerController(
        out, snapshots, "vexlor_fallbacks_total", "counter",
        "Modbus servers' fall-backs from several transactions in flight to one.",
        [](const ControllerSnapshot& s) { return std::to_string(s.linkStats.fallBacks); });
    Family family(out, "vexlor_round_trip_seconds", "histogram",
                  "Time from a request's sending to the first bytes of its reply.");
    for (const auto& snapshot : snapshots) {
        const Vexlor::LinkStats& stats = snapshot->linkStats;
        // The count is roundTrips and not requests, since a request without a reply has no round
        // trip to put in a bucket.
        writeBuckets(family, controllerLabel(*snapshot), stats.buckets, stats.roundTripSeconds,
                     stats.roundTrips);
    }
}

}  // namespace VexlorCli
