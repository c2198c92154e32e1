/*
 * Reads a metrics text into a flat list of samples and stops with an exception at the first line
 * that breaks a rule. parse() cuts the text into lines, and line() sends those starting with '#'
 * to comment() and the others to sample(). comment() stores the types that sample() and familyOf()
 * look up, which is why a TYPE line has to come first. Histograms are checked once at the end, as
 * they need all their samples. The query methods then search the stored list from its start.
 */
#include "Exposition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace serve_test {

namespace {

// Metric names may hold colons, label names may not. Both are used with regex_match, which must
// cover the whole name.
const std::regex metricName("[a-zA-Z_:][a-zA-Z0-9_:]*");
const std::regex labelName("[a-zA-Z_][a-zA-Z0-9_]*");

[[noreturn]] void fail(const std::string& what, const std::string& line) {
    throw std::runtime_error("exposition: " + what + ": '" + line + "'");
}

// `line` only serves the error message. The three special spellings are taken first, because
// strtod also reads forms such as "inf" or "nan", which the letter check below refuses.
double valueOf(const std::string& text, const std::string& line) {
    if (text == "NaN") return std::nan("");
    if (text == "+Inf") return HUGE_VAL;
    if (text == "-Inf") return -HUGE_VAL;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12abc" leaves `end` short of the end.
    // Empty text needs its own test, since there `end` equals both start and end.
    if (text.empty() || end != text.c_str() + text.size() ||
        text.find_first_of("iInN") != std::string::npos)
        fail("not a sample value", line);
    return value;
}

// name="value",... up to the closing brace; `at` is past the opening one.
Exposition::Labels labelsOf(const std::string& line, size_t& at) {
    Exposition::Labels labels;
    while (at < line.size() && line[at] != '}') {
        const size_t equals = line.find('=', at);
        if (equals == std::string::npos || equals + 1 >= line.size() || line[equals + 1] != '"')
            fail("a label without =\"", line);
        const std::string name = line.substr(at, equals - at);
        if (!std::regex_match(name, labelName)) fail("bad label name " + name, line);
        std::string value;
        // Starts past the equals sign and the opening quote, and stops on the closing quote, so an
        // escaped quote must be consumed inside the loop.
        for (at = equals + 2; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] != '\\') {
                value += line[at];
                continue;
            }
            // A backslash as the last character of the line gives '\0', which ends in the "bad
            // escape" failure instead of a read past the end.
            const char escaped = ++at < line.size() ? line[at] : '\0';
            if (escaped == 'n')
                value += '\n';
            else if (escaped == '\\' || escaped == '"')
                value += escaped;
            else
                fail("bad escape in a label value", line);
        }
        if (at >= line.size()) fail("unterminated label value", line);
        if (!labels.emplace(name, value).second) fail("label given twice", line);
        ++at;
        // The comma is skipped when there is one, so a comma just before the closing brace passes.
        if (at < line.size() && line[at] == ',') ++at;
    }
    if (at >= line.size()) fail("unterminated labels", line);
    // Leaves `at` behind the brace, where sample() expects the blank before the value.
    ++at;
    return labels;
}

}  // namespace

Exposition Exposition::parse(const std::string& text) {
    Exposition out;
    // Empty text is valid and gives no samples. For other text the final line end matters to the
    // loop too: it only takes lines that end in '\n', so a last one without it would be dropped
    // silently.
    if (!text.empty() && text.back() != '\n') fail("no line end at the end", text);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.line(text.substr(start, end - start));
    out.checkHistograms();
    return out;
}

void Exposition::line(const std::string& text) {
    if (text.empty()) fail("empty line", text);
    if (text[0] == '#')
        comment(text);
    else
        sample(text);
}

void Exposition::comment(const std::string& text) {
    const std::regex form("# (HELP|TYPE) ([^ ]+) (.*)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) fail("a comment that is neither HELP nor TYPE", text);
    const std::string family = m[2];
    if (!std::regex_match(family, metricName)) fail("bad metric name", text);
    if (m[1] == "HELP") {
        // operator[] adds a false entry for a new family, so the first HELP passes and the second
        // fails.
        if (helped_[family]) fail("HELP given twice", text);
        helped_[family] = true;
        return;
    }
    static const std::vector<std::string> kinds{"counter", "gauge", "histogram", "summary",
                                                "untyped"};
    if (std::find(kinds.begin(), kinds.end(), m[3].str()) == kinds.end()) fail("bad type", text);
    if (types_.count(family) != 0) fail("TYPE given twice", text);
    if (std::find(families_.begin(), families_.end(), family) != families_.end())
        fail("TYPE after the family's samples", text);
    types_[family] = m[3];
}

// Maps a histogram's part to its family: with "latency" declared a histogram, "latency_bucket"
// gives "latency". A counter called "jobs_count" keeps its full name, because no histogram "jobs"
// is declared.
std::string Exposition::familyOf(const std::string& name) const {
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        const std::string s(suffix);
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            const std::string base = name.substr(0, name.size() - s.size());
            const auto type = types_.find(base);
            if (type != types_.end() && type->second == "histogram") return base;
        }
    }
    return name;
}

void Exposition::sample(const std::string& text) {
    size_t at = text.find_first_of("{ ");
    if (at == std::string::npos) fail("a sample without a value", text);
    Sample s;
    s.name = text.substr(0, at);
    if (!std::regex_match(s.name, metricName)) fail("bad metric name", text);
    if (text[at] == '{') s.labels = labelsOf(text, ++at);
    if (at >= text.size() || text[at] != ' ') fail("no blank before the value", text);
    const std::string rest = text.substr(at + 1);
    // Without a time stamp `blank` is npos, and substr() then takes the whole rest as the value.
    const size_t blank = rest.find(' ');  // an optional time stamp follows
    s.value = valueOf(rest.substr(0, blank), text);
    const std::string family = familyOf(s.name);
    if (types_.count(family) == 0) fail("a sample before its TYPE", text);
    // Only the last family may go on. In the order a, b, a the second a is not at the back but is
    // already in the list, so it fails.
    if (families_.empty() || families_.back() != family) {
        if (std::find(families_.begin(), families_.end(), family) != families_.end())
            fail("the family's samples are not together", text);
        families_.push_back(family);
    }
    // Must come before the push_back, or each sample would find itself.
    if (has(s.name, s.labels)) fail("the same sample twice", text);
    samples_.push_back(s);
}

void Exposition::checkHistograms() const {
    for (const auto& [family, type] : types_) {
        if (type != "histogram") continue;
        // Each _count sample stands for one label set. Its buckets carry the same labels plus
        // "le", which is why they are found by subset and not by equality.
        for (const Sample& count : samples(family + "_count")) {
            // Start values below anything valid, so a first bucket with value 0 passes.
            double previous = -1;
            double bound = -HUGE_VAL;
            bool infinite = false;
            for (const Sample& bucket : samples(family + "_bucket", count.labels)) {
                const double le = valueOf(bucket.labels.at("le"), family);
                // Bounds must strictly rise, while counts may stay equal from one bucket to the
                // next.
                if (le <= bound || bucket.value < previous)
                    throw std::runtime_error("exposition: buckets of " + family + " do not grow");
                bound = le;
                previous = bucket.value;
                // Overwritten for each bucket, so the last one decides. Buckets 0.5: 2, 1: 3,
                // +Inf: 5 pass with a count of 5 and fail with 6.
                infinite = std::isinf(le) && bucket.value == count.value;
            }
            if (!infinite || !has(family + "_sum", count.labels))
                throw std::runtime_error("exposition: " + family +
                                         " lacks its +Inf bucket equal to its count, or its sum");
        }
    }
}

const std::string& Exposition::typeOf(const std::string& family) const {
    const auto found = types_.find(family);
    if (found == types_.end()) throw std::runtime_error("exposition: no family " + family);
    return found->second;
}

// The labels must be equal as a whole; samples() is the one that accepts extra labels.
bool Exposition::has(const std::string& name, const Labels& labels) const {
    return std::any_of(samples_.begin(), samples_.end(),
                       [&](const Sample& s) { return s.name == name && s.labels == labels; });
}

double Exposition::value(const std::string& name, const Labels& labels) const {
    for (const Sample& s : samples_)
        if (s.name == name && s.labels == labels) return s.value;
    std::string text;
    for (const auto& [key, value] : labels) text += key + "=" + value + " ";
    throw std::runtime_error("exposition: no sample " + name + " " + text);
}

// An empty subset matches every sample of that name. The result holds copies, in the order of the
// text.
std::vector<Exposition::Sample> Exposition::samples(const std::string& name,
                                                    const Labels& subset) const {
    std::vector<Sample> out;
    for (const Sample& s : samples_) {
        bool all = s.name == name;
        for (const auto& [key, value] : subset) {
            const auto found = s.labels.find(key);
            all = all && found != s.labels.end() && found->second == value;
        }
        if (all) out.push_back(s);
    }
    return out;
}

}  // namespace serve_test
