#ifndef VEXLOR_TESTS_SOAK_SOAKFLEET_H
#define VEXLOR_TESTS_SOAK_SOAKFLEET_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FarmProcess.h"
#include "ProcessGauge.h"
#include "SoakOptions.h"

namespace Vexlor {
class Cluster;
class Device;
class PLC;
class Register;
}  // namespace Vexlor

namespace vexlor_soak {

// The whole soak: simulator processes, the library's controllers built from two
// generated parameter files, the client threads that write a pattern and read it back,
// and the kill rounds. Every value read back is checked: it is a pattern written to
// that controller (or the zeros of a restarted one), and exactly the one just written
// when nothing happened to the controller in between.
class SoakFleet {
public:
    explicit SoakFleet(const SoakOptions& options);
    ~SoakFleet();
    SoakFleet(const SoakFleet&) = delete;
    SoakFleet& operator=(const SoakFleet&) = delete;

    // Runs for the options' time; true when nothing was lost, corrupted, leaked or
    // left unreached. summary() tells the figures.
    bool run();
    std::string summary() const;

    // The hosts file of the fleet's controller names, for /etc/hosts in the namespace.
    std::string hostsText() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Controller {
        std::string name;
        std::string address;
        size_t farm = 0;
        uint32_t index = 0;  // seeds its pattern
        Vexlor::PLC* plc = nullptr;
        Vexlor::Device* device = nullptr;
        // Per block (group, single): its sequence number and its words.
        Vexlor::Register* seq[2] = {nullptr, nullptr};
        Vexlor::Register* data[2] = {nullptr, nullptr};
        // Set when its simulator came back: the time, until a later read succeeds.
        std::atomic<int64_t> restartedAtUs{-1};
        // Per block (group, single): the simulator's epoch in which a value written
        // came back exactly, i.e. both links were proven; each block has one thread.
        uint64_t provenEpoch[2] = {UINT64_MAX, UINT64_MAX};
    };

    struct Farm {
        std::unique_ptr<FarmProcess> process;
        std::atomic<uint64_t> epoch{0};
        std::vector<size_t> controllers;
    };

    struct Round {
        uint32_t seq = 0;
        uint64_t epoch = 0;
        bool connected = false;
        int64_t startUs = 0;
        int64_t stampUs = 0;
    };

    void layOut();
    void startFarms();
    void buildControllers();
    void groupLoop(Vexlor::Cluster* cluster, std::vector<size_t> members);
    void singleLoop(std::vector<size_t> members);
    void killRound(std::vector<size_t>& order, size_t& next);
    bool waitAllReached(double seconds);

    Round prepare(Controller& c, const char* block, uint32_t seq);
    void check(Controller& c, const char* block, const Round& round, bool reported);
    static int blockIndex(const char* block) noexcept;
    int64_t sinceStartUs() const;

    SoakOptions options_;
    std::string s7File_;
    std::string mbFile_;
    std::vector<std::unique_ptr<Controller>> controllers_;
    std::vector<std::unique_ptr<Farm>> farms_;
    Vexlor::Cluster* s7Cluster_ = nullptr;
    Vexlor::Cluster* mbCluster_ = nullptr;
    Clock::time_point start_;
    std::atomic<bool> stop_{false};

    std::atomic<uint64_t> transfers_{0};
    std::atomic<uint64_t> missed_{0};
    std::atomic<uint64_t> lost_{0};
    std::atomic<uint64_t> corrupted_{0};
    std::atomic<uint64_t> raised_{0};
    std::atomic<int64_t> longestRecoveryUs_{0};
    uint64_t killRounds_ = 0;
    uint64_t restarts_ = 0;
    size_t unreached_ = 0;
    ProcessGauge warm_;
    ProcessGauge end_;
    bool warmTaken_ = false;
    mutable std::mutex reportMux_;
    std::vector<std::string> firstFaults_;
};

}  // namespace vexlor_soak

#endif
