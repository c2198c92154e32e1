/*
 * Builds a SoakOptions from the command line: the struct's defaults stand until an argument
 * overwrites its field, and a repeated argument keeps the last value. Each text goes through
 * number(), count() or commaList() as it is met. The limits and the fields that depend on each
 * other are checked after the loop, so arguments may come in any order. Bad input leaves as
 * std::invalid_argument, which main prints before it returns 2.
 */
#include "SoakOptions.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace vexlor_soak {

namespace {

double number(const std::string& name, const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "30s" leaves *end at 's' and is
    // refused, while "2.5" ends at the terminator. Empty text ends there too and needs its own
    // test. The negated comparison also refuses NaN, which a plain value < 0.0 would let through.
    if (text.empty() || *end != '\0' || !(value >= 0.0))
        throw std::invalid_argument(name + " needs a number, not '" + text + "'");
    return value;
}

int count(const std::string& name, const std::string& text) {
    const double value = number(name, text);
    // The round trip through int finds fractions: 2.5 comes back as 2 and is refused, 3.0 passes.
    if (value != static_cast<int>(value))
        throw std::invalid_argument(name + " needs a whole number");
    return static_cast<int>(value);
}

std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    // Empty pieces are dropped, so "a,,b," gives two items and "," gives none.
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

}  // namespace

const char* SoakOptions::usage() noexcept {
    return "Usage: vexlor-soak [--s7 N] [--mb N] [--per-farm N] [--seconds S] [--kill-every S]\n"
           "                   [--down-for S] [--kill-percent P] [--single-threads N] [--dir D]\n"
           "Runs N S7 and N Modbus controllers, simulated by processes of this program on\n"
           "addresses of the test namespace, for S seconds: group and single transfers from\n"
           "several threads write a pattern and read it back while every kill round stops P %\n"
           "of the controllers for a while. Ends with one summary line; exit 1 on any lost or\n"
           "corrupted value, growth of descriptors, threads or memory, or a controller that was\n"
           "not reached again. Run it inside tests/netns-run.\n";
}

SoakOptions SoakOptions::parse(int argc, char** argv) {
    SoakOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The one argument without a value, so it has to be handled before the next one is taken
        // as its value.
        if (arg == "--farm") {
            o.farm = true;
            continue;
        }
        // Runs before the name is looked up, so an unknown name in last place also ends here,
        // hence the wording.
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value (or is unknown)");
        const std::string value = argv[++i];
        if (arg == "--s7")
            o.s7Controllers = count(arg, value);
        else if (arg == "--mb")
            o.mbControllers = count(arg, value);
        else if (arg == "--per-farm")
            o.controllersPerFarm = count(arg, value);
        else if (arg == "--seconds")
            o.seconds = number(arg, value);
        else if (arg == "--kill-every")
            o.killEvery = number(arg, value);
        else if (arg == "--down-for")
            o.downFor = number(arg, value);
        else if (arg == "--kill-percent")
            o.killPercent = count(arg, value);
        else if (arg == "--single-threads")
            o.singleThreads = count(arg, value);
        else if (arg == "--dir")
            o.workDir = value;
        else if (arg == "--file")
            o.farmFile = value;
        else if (arg == "--addresses")
            o.farmAddresses = commaList(value);
        else
            throw std::invalid_argument("unknown argument " + arg);
    }
    if (o.controllersPerFarm < 1) throw std::invalid_argument("--per-farm needs at least 1");
    // count() has already refused negative values, which leaves 0 to 100.
    if (o.killPercent > 100) throw std::invalid_argument("--kill-percent is at most 100");
    if (o.farm && (o.farmFile.empty() || o.farmAddresses.empty()))
        throw std::invalid_argument("--farm needs --file and --addresses");
    return o;
}

}  // namespace vexlor_soak
