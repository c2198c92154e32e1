#ifndef VEXLOR_TOOLS_VEXLOR_METRICSTEXT_H
#define VEXLOR_TOOLS_VEXLOR_METRICSTEXT_H

#include <memory>
#include <string>
#include <vector>

#include "ServeSnapshot.h"

namespace VexlorCli {

// The Prometheus text exposition of vexlor serve: every numeric register element as a
// gauge labelled controller, device, block and register (index, or row and column, for
// arrays), the link state, poll and transfer counts, errors by result code and a
// histogram of the receive durations. A block whose last receive failed shows no
// values: the registers hold old ones.
class MetricsText {
public:
    using Snapshots = std::vector<std::shared_ptr<const ControllerSnapshot>>;

    static std::string render(const Snapshots& snapshots);

    // A label value: backslash, double quote and line feed escaped.
    static std::string escapeLabel(const std::string& text);
    // A sample value: the shortest form that reads back the same, NaN, +Inf, -Inf.
    static std::string number(double value);

private:
    class Family;

    static void writeValues(std::string& out, const Snapshots& snapshots);
    static void writeRegister(Family& family, const std::string& labels, const RegisterSample& reg);
    static void writeLinks(std::string& out, const Snapshots& snapshots);
    static void writeCounts(std::string& out, const Snapshots& snapshots);
    static void writeHistogram(std::string& out, const Snapshots& snapshots);
    static void writeLinkStats(std::string& out, const Snapshots& snapshots);
    // A family of one sample per controller, value(snapshot) its text.
    template <typename Value>
    static void writePerController(std::string& out, const Snapshots& snapshots, const char* name,
                                   const char* type, const char* help, Value value);
    // One controller's histogram: cumulative buckets of `bounds`, the sum and the count.
    template <typename Buckets>
    static void writeBuckets(Family& family, const std::string& controller, const Buckets& buckets,
                             double sum, uint64_t count);
};

}  // namespace VexlorCli

#endif
