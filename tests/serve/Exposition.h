#ifndef VEXLOR_TESTS_SERVE_EXPOSITION_H
#define VEXLOR_TESTS_SERVE_EXPOSITION_H

#include <map>
#include <string>
#include <vector>

namespace serve_test {

// A Prometheus text exposition, parsed line by line and checked on the way: HELP and
// TYPE lines, metric and label names, label values and their escapes, sample values,
// a family's TYPE before its samples and its samples together, no sample twice, and
// histograms whose buckets grow up to a +Inf bucket equal to their count. Any line
// that breaks the format raises std::runtime_error naming it.
class Exposition {
public:
    using Labels = std::map<std::string, std::string>;
    struct Sample {
        std::string name;
        Labels labels;
        double value;
    };

    static Exposition parse(const std::string& text);

    const std::string& typeOf(const std::string& family) const;
    bool has(const std::string& name, const Labels& labels) const;
    // Raises when there is no such sample.
    double value(const std::string& name, const Labels& labels) const;
    // Every sample of a metric whose labels include these.
    std::vector<Sample> samples(const std::string& name, const Labels& subset = {}) const;

private:
    void line(const std::string& text);
    void comment(const std::string& text);
    void sample(const std::string& text);
    std::string familyOf(const std::string& name) const;
    void checkHistograms() const;

    std::map<std::string, std::string> types_;
    std::map<std::string, bool> helped_;
    std::vector<std::string> families_;  // in the order their samples began
    std::vector<Sample> samples_;
};

}  // namespace serve_test

#endif
