/*
 * Builds its drop rules by running nft through the shell: table, then chain, then two rules per
 * address, each step needing the one before it.
 */
#include "NetFilter.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace vexlor_test {

namespace {

constexpr const char* table = "inet vexlor_faults";

}  // namespace

NetFilter::NetFilter(const std::vector<std::string>& addresses, int percent) {
    run(std::string("add table ") + table);
    run(std::string("add chain ") + table + " out { type filter hook output priority 0 ; }");
    // With percent 30 the rule draws from 0 to 99 and drops on 0 to 29; from 100 up no draw is
    // made.
    const std::string drop = percent >= 100
                                 ? " drop"
                                 : " numgen random mod 100 < " + std::to_string(percent) + " drop";
    for (const std::string& address : addresses) {
        // Only dotted addresses reach the shell's command line.
        in_addr parsed{};
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
            ok_ = false;
            continue;
        }
        run(std::string("add rule ") + table + " out ip daddr " + address + drop);
        // The chain hooks output, so this rule catches what a local peer sends from the address.
        run(std::string("add rule ") + table + " out ip saddr " + address + drop);
    }
}

NetFilter::~NetFilter() { heal(); }

void NetFilter::heal() {
    if (healed_) return;
    healed_ = true;
    run(std::string("delete table ") + table);
}

bool NetFilter::available() { return std::system("nft list tables > /dev/null 2>&1") == 0; }

void NetFilter::run(const std::string& command) {
    // The command stands left of && so that it runs even after an earlier failure, which ok_ then
    // keeps.
    ok_ = std::system(("nft '" + command + "' > /dev/null 2>&1").c_str()) == 0 && ok_;
}

}  // namespace vexlor_test
