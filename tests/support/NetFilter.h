#ifndef VEXLOR_TESTS_SUPPORT_NETFILTER_H
#define VEXLOR_TESTS_SUPPORT_NETFILTER_H

#include <string>
#include <vector>

namespace vexlor_test {

// Network faults from nftables rules of the (test) namespace while the object lives:
// every packet to and from the addresses dropped, a partition without resets, or a
// random share of them. One table of its own, deleted when healed or destroyed.
class NetFilter {
public:
    // percent 100: a partition; below: random loss of that share.
    NetFilter(const std::vector<std::string>& addresses, int percent);
    ~NetFilter();
    NetFilter(const NetFilter&) = delete;
    NetFilter& operator=(const NetFilter&) = delete;

    void heal();
    // Every rule was taken.
    bool ok() const noexcept { return ok_; }

    // nft runs here (it needs the nftables package and the right to change the rules).
    static bool available();

private:
    void run(const std::string& command);

    bool ok_ = true;
    bool healed_ = false;
};

}  // namespace vexlor_test

#endif
