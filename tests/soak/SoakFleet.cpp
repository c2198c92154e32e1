/*
 * Runs many controllers against simulator processes that are killed and restarted, and judges
 * whether values get lost or corrupted and whether resources grow. The constructor writes the
 * parameter files and lays out controllers and farms; run() starts the farms, connects the
 * controllers and launches the transfer threads while its own thread does the killing. A transfer
 * thread calls prepare(), sends and receives, then calls check(), which compares what came back
 * with what was written. Killing and checking meet in two values: the farm's epoch, which changes
 * around a kill, and the controller's restartedAtUs, which is negative when no return is pending.
 */
#include "SoakFleet.h"

#include <vexlor/vexlor.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vexlor_soak {

namespace {

// Has to agree with array-dim1 of the Data registers in paramFile().
constexpr int dataCount = 8;
constexpr const char* groupBlock = "Group";
constexpr const char* singleBlock = "Single";
constexpr size_t faultsKept = 8;
// The sanitizers keep freed memory in quarantine: resident memory tells nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memoryJudged = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool memoryJudged = false;
#else
constexpr bool memoryJudged = true;
#endif
#else
constexpr bool memoryJudged = true;
#endif

// Two read-write blocks of a sequence number and eight words, for one device: the
// group threads use one, the single-transfer threads the other, so no two threads
// touch the values of one block.
std::string paramFile(bool s7) {
    const char* identity =
        s7 ? R"(plc-brand="SIEMENS" plc-system="STEP-7" plc-model="SIMATIC_S7-300" address="0")"
           : R"(plc-brand="schneider" plc-system="unity pro" plc-model="m340" address="200")";
    const std::array<int, 2> addresses =
        s7 ? std::array<int, 2>{2, 3} : std::array<int, 2>{1000, 1100};
    std::ostringstream f;
    f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VEXLOR-Param vexlor-version=\"1.0.0\">\n"
      << "  <Mapping-Info><Owner user-login=\"soak\"/><Generation date=\"2026-12-21 00:00:00\"/>"
      << "<Deployment checksum=\"1\"/></Mapping-Info>\n"
      << "  <VEXLOR-Mapping domain=\"SOAK\" " << identity
      << " protocol=\"block_mode\" used-mem=\"72 bytes\">\n    <VEXLOR-Class name=\"SoakClass\">\n";
    // A block is 4 bytes of sequence number plus 8 * 4 bytes of data, hence size 36 with the data
    // at address 4, and 72 for both. Register names are block name plus "Seq" or "Data", which
    // buildControllers() puts together again.
    const char* names[] = {groupBlock, singleBlock};
    for (int b = 0; b < 2; ++b)
        f << "      <Block name=\"" << names[b] << "\" mode=\"read-write\" size=\"36\" "
          << "mem-size=\"36\" address=\"" << addresses[b] << "\">\n"
          << "        <Register name=\"" << names[b]
          << "Seq\" format=\"uint32\" array-dim1=\"1\" array-dim2=\"1\" "
             "size=\"4\" mem-size=\"4\" address=\"0\" synchro=\"none\"/>\n"
          << "        <Register name=\"" << names[b]
          << "Data\" format=\"int32\" array-dim1=\"8\" array-dim2=\"1\" "
             "size=\"4\" mem-size=\"32\" address=\"4\" synchro=\"none\"/>\n"
          << "      </Block>\n";
    f << "      <Instance label=\"dev\" address=\"0\"/>\n    </VEXLOR-Class>\n"
      << "  </VEXLOR-Mapping>\n</VEXLOR-Param>\n";
    return f.str();
}

// Depends on controller, sequence and position, so a word from elsewhere or from another round is
// very unlikely to fit. The arithmetic is unsigned and may wrap. For index 0, seq 1, i 0 it gives
// 7919 ^ 0x5a5a5a5a = 0x5a5a44b5.
int32_t pattern(uint32_t index, uint32_t seq, int i) noexcept {
    const uint32_t mixed = index * 1000003u + seq * 7919u + static_cast<uint32_t>(i) * 104729u;
    return static_cast<int32_t>(mixed ^ 0x5a5a5a5au);
}

int64_t stampUs(const timeval& tv) noexcept {
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::ofstream out(path);
    out << text;
    // One test covers both cases, as a stream that failed to open also fails here.
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

// 127.<family>.<k / 200>.<k % 200 + 1>: addresses of the namespace's loopback.
std::string addressOf(int family, size_t k) {
    // k = 399 in family 1 gives 127.1.1.200. The last part stays within 1 to 200.
    return "127." + std::to_string(family) + "." + std::to_string(k / 200) + "." +
           std::to_string(k % 200 + 1);
}

// 7 becomes "0007". The min keeps the unsigned subtraction from wrapping for numbers of more than
// four digits.
std::string nameOf(const char* family, size_t k) {
    std::string number = std::to_string(k);
    number.insert(0, 4 - std::min<size_t>(4, number.size()), '0');
    return std::string("soak-") + family + "-" + number;
}

}  // namespace

SoakFleet::SoakFleet(const SoakOptions& options) : options_(options) {
    s7File_ = writeFile(options_.workDir, "soak-s7.vexlorparam", paramFile(true));
    mbFile_ = writeFile(options_.workDir, "soak-mb.vexlorparam", paramFile(false));
    layOut();
}

// The service is deleted while the simulators still run; clearing farms_ then kills and reaps
// their processes.
SoakFleet::~SoakFleet() {
    stop_ = true;
    Vexlor::Service::deleteInstance();
    farms_.clear();
}

// Fills farms one after another: 5 controllers at 2 per farm give farms of 2, 2 and 1.
// controllersPerFarm must not be zero.
void SoakFleet::layOut() {
    const auto family = [this](int s7Count, bool s7) {
        size_t farm = farms_.size();
        for (int k = 0; k < s7Count; ++k) {
            // Also true for k = 0, so each family opens a farm of its own and no farm mixes S7 and
            // Modbus, which share no parameter file.
            if (k % options_.controllersPerFarm == 0) {
                farm = farms_.size();
                farms_.push_back(std::make_unique<Farm>());
            }
            auto c = std::make_unique<Controller>();
            c->name = nameOf(s7 ? "s7" : "mb", static_cast<size_t>(k));
            c->address = addressOf(s7 ? 1 : 2, static_cast<size_t>(k));
            c->farm = farm;
            // Counts across both families, so it is unique, and pattern() tells controllers apart
            // by it.
            c->index = static_cast<uint32_t>(controllers_.size());
            farms_[farm]->controllers.push_back(controllers_.size());
            controllers_.push_back(std::move(c));
        }
    };
    family(options_.s7Controllers, true);
    family(options_.mbControllers, false);
}

std::string SoakFleet::hostsText() const {
    std::string text = "127.0.0.1\tlocalhost\n";
    for (const auto& c : controllers_) text += c->address + "\t" + c->name + "\n";
    return text;
}

void SoakFleet::startFarms() {
    for (const auto& farm : farms_) {
        std::vector<std::string> addresses;
        // The first controller speaks for the farm, since layOut() does not mix families.
        const bool s7 = controllers_[farm->controllers.front()]->name.rfind("soak-s7", 0) == 0;
        for (size_t k : farm->controllers) addresses.push_back(controllers_[k]->address);
        farm->process = std::make_unique<FarmProcess>(s7 ? s7File_ : mbFile_, addresses);
        // Returns once the process has reported ready, so the farms start one by one and a failure
        // ends the run by exception.
        farm->process->start();
    }
}

void SoakFleet::buildControllers() {
    Vexlor::Service* service = Vexlor::Service::getInstance(0, nullptr);
    s7Cluster_ = service->getCluster("SoakS7", "1");
    mbCluster_ = service->getCluster("SoakMB", "1");
    for (const auto& c : controllers_) {
        const bool s7 = c->name.rfind("soak-s7", 0) == 0;
        c->plc = (s7 ? s7Cluster_ : mbCluster_)->getPLC(c->name, s7 ? s7File_ : mbFile_);
        c->device = c->plc->getDevice("dev");
        for (const char* block : {groupBlock, singleBlock}) {
            c->seq[blockIndex(block)] = c->device->getRegister(std::string(block) + "Seq");
            c->data[blockIndex(block)] = c->device->getRegister(std::string(block) + "Data");
        }
    }
    // Connects in a second pass, after all controllers have their registers.
    for (const auto& c : controllers_) c->plc->connect(Vexlor::NO_SYNCHRO, true, false);
}

int64_t SoakFleet::sinceStartUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
}

// Records the state before the transfer, then fills the registers. Epoch, link state and time
// stamp have to be taken first, because check() recognises a change by comparing with them.
SoakFleet::Round SoakFleet::prepare(Controller& c, const char* block, uint32_t seq) {
    Round round;
    round.seq = seq;
    round.epoch = farms_[c.farm]->epoch;
    round.connected = c.plc->isConnected(false);
    round.startUs = sinceStartUs();
    Vexlor::Register* seqReg = c.seq[blockIndex(block)];
    Vexlor::Register* dataReg = c.data[blockIndex(block)];
    round.stampUs = stampUs(seqReg->getTimeStamp());
    std::array<int32_t, dataCount> data{};
    for (int i = 0; i < dataCount; ++i) data[i] = pattern(c.index, seq, i);
    seqReg->setValUInt32(seq);
    dataReg->setValInt32Array(data.data(), dataCount);
    return round;
}

// 0 for the group block, 1 for other names; the index selects the entry in seq, data and
// provenEpoch.
int SoakFleet::blockIndex(const char* block) noexcept {
    return std::string(block) == groupBlock ? 0 : 1;
}

// `reported`: the transfers' own results said they moved the values. A group transfer
// has none per controller, so there a value must come back exactly only once this
// block's links were proven in the simulator's present life.
void SoakFleet::check(Controller& c, const char* block, const Round& round, bool reported) {
    const Vexlor::Register* seqReg = c.seq[blockIndex(block)];
    const Vexlor::Register* dataReg = c.data[blockIndex(block)];
    // An unchanged time stamp means nothing was received. The round counts as missed, and a
    // pending restart stays pending.
    if (stampUs(seqReg->getTimeStamp()) == round.stampUs) {
        ++missed_;
        return;
    }
    ++transfers_;
    const uint32_t seq = seqReg->getValUInt32();
    std::array<int32_t, dataCount> data{};
    dataReg->getValInt32Array(data.data(), dataCount);
    // Two contents are legitimate: all zeros, or a sequence number with exactly its own pattern,
    // even an older one. Anything else, such as words from two rounds, is corruption.
    bool zeros = seq == 0;
    bool written = true;
    for (int i = 0; i < dataCount; ++i) {
        zeros = zeros && data[i] == 0;
        written = written && data[i] == pattern(c.index, seq, i);
    }
    uint64_t& proven = c.provenEpoch[blockIndex(block)];
    const bool sameLife = farms_[c.farm]->epoch == round.epoch;
    // A wrong sequence number is a loss only if the transfer was reported good, the link was up
    // before and after, and the simulator was not killed meanwhile. Wrote 12, read an intact 11:
    // lost if all that holds, otherwise accepted.
    const bool untouched = reported && round.connected && c.plc->isConnected(false) && sameLife;
    // An exact return proves the link for this epoch; groupLoop() then demands exact values from
    // the next round on.
    if (sameLife && seq == round.seq) proven = round.epoch;
    std::string fault;
    if (!zeros && !written) {
        ++corrupted_;
        fault = "corrupted";
    } else if (untouched && seq != round.seq) {
        ++lost_;
        fault = "lost";
    }
    if (!fault.empty()) {
        // The transfer threads share this list, and summary() reads it under the same lock.
        std::lock_guard<std::mutex> lock(reportMux_);
        if (firstFaults_.size() < faultsKept)
            firstFaults_.push_back(fault + ": " + c.name + " block " + block + " wrote " +
                                   std::to_string(round.seq) + ", read " + std::to_string(seq));
    }
    const int64_t restarted = c.restartedAtUs;
    // A round begun before the restart says nothing about the return, so it leaves the mark in
    // place. The first later round that received something clears it.
    if (restarted >= 0 && round.startUs > restarted) {
        c.restartedAtUs = -1;
        const int64_t took = sinceStartUs() - restarted;
        int64_t longest = longestRecoveryUs_;
        // A failed exchange loads the current maximum into longest, so the loop ends when this
        // value is stored or a larger one is already there.
        while (took > longest && !longestRecoveryUs_.compare_exchange_weak(longest, took)) {
        }
    }
}

void SoakFleet::groupLoop(Vexlor::Cluster* cluster, std::vector<size_t> members) {
    std::vector<Round> rounds(members.size());
    // Starts at 1 because sequence 0 with zero data stands for untouched memory in check().
    for (uint32_t seq = 1; !stop_; ++seq) {
        // Every member is filled before the single send, which covers the whole cluster.
        for (size_t m = 0; m < members.size(); ++m)
            rounds[m] = prepare(*controllers_[members[m]], groupBlock, seq);
        try {
            cluster->send(groupBlock);
            cluster->recv(groupBlock);
        } catch (...) {
            // An exception is counted, yet the checks still run, since part of the group may have
            // been served.
            ++raised_;
        }
        // Passes whether the link was already proven when the round began; the argument is
        // evaluated before check() can update it.
        for (size_t m = 0; m < members.size(); ++m)
            check(*controllers_[members[m]], groupBlock, rounds[m],
                  controllers_[members[m]]->provenEpoch[0] == rounds[m].epoch);
    }
}

void SoakFleet::singleLoop(std::vector<size_t> members) {
    for (uint32_t seq = 1; !stop_; ++seq) {
        for (size_t k : members) {
            // A pass over many controllers can be long, so the stop flag is looked at between
            // them.
            if (stop_) return;
            Controller& c = *controllers_[k];
            const Round round = prepare(c, singleBlock, seq);
            try {
                const int32_t sent = c.plc->send(singleBlock);
                const int32_t received = c.plc->recv(singleBlock);
                // Zero from both calls is taken as success. If either one raises, the check is
                // skipped for this round.
                check(c, singleBlock, round, sent == 0 && received == 0);
            } catch (...) {
                ++raised_;
            }
        }
    }
}

// Stops the next tenth of the farms (in a shuffled order), waits, starts them again.
void SoakFleet::killRound(std::vector<size_t>& order, size_t& next) {
    // Integer division: 25 farms at 10 percent give 2, and the max keeps small fleets at one
    // victim.
    const size_t wanted = std::max<size_t>(1, farms_.size() * options_.killPercent / 100);
    std::vector<size_t> victims;
    // next runs on across rounds and wraps by modulo, so all farms get their turn. The bound on n
    // keeps one farm from being chosen twice in a round.
    for (size_t n = 0; n < wanted && n < order.size(); ++n, ++next)
        victims.push_back(order[next % order.size()]);
    for (size_t f : victims) {
        // Raised before the kill, so a transfer that overlaps it finds a different epoch and is
        // not judged as a loss.
        ++farms_[f]->epoch;
        farms_[f]->process->kill();
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(options_.downFor));
    for (size_t f : victims) {
        farms_[f]->process->start();
        // Raised again after the restart, so a transfer begun during the outage is not taken as
        // belonging to the new life.
        ++farms_[f]->epoch;
        const int64_t now = sinceStartUs();
        for (size_t k : farms_[f]->controllers) controllers_[k]->restartedAtUs = now;
        ++restarts_;
    }
    ++killRounds_;
}

// Polls until no controller has a pending restart; false means the time ran out first.
bool SoakFleet::waitAllReached(double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        const bool all = std::all_of(controllers_.begin(), controllers_.end(),
                                     [](const auto& c) { return c->restartedAtUs < 0; });
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

bool SoakFleet::run() {
    startFarms();
    buildControllers();
    // Set before the threads start, as sinceStartUs() measures from it.
    start_ = Clock::now();
    std::vector<std::thread> threads;
    std::vector<size_t> s7;
    std::vector<size_t> mb;
    for (size_t k = 0; k < controllers_.size(); ++k)
        (controllers_[k]->name.rfind("soak-s7", 0) == 0 ? s7 : mb).push_back(k);
    if (!s7.empty()) threads.emplace_back(&SoakFleet::groupLoop, this, s7Cluster_, s7);
    if (!mb.empty()) threads.emplace_back(&SoakFleet::groupLoop, this, mbCluster_, mb);
    const int singles = std::max(1, options_.singleThreads);
    for (int t = 0; t < singles; ++t) {
        std::vector<size_t> members;
        // Deals the controllers out in strides: with 3 threads and 10 controllers the first gets
        // 0, 3, 6 and 9. No controller goes to two threads, so each single block has one user.
        for (size_t k = static_cast<size_t>(t); k < controllers_.size(); k += singles)
            members.push_back(k);
        threads.emplace_back(&SoakFleet::singleLoop, this, members);
    }

    std::vector<size_t> order(farms_.size());
    for (size_t f = 0; f < order.size(); ++f) order[f] = f;
    // The fixed seed repeats the same order from run to run with the same library.
    std::shuffle(order.begin(), order.end(), std::mt19937(20261221));
    size_t next = 0;
    // The last stretch kills nothing: every controller has time to come back.
    const double recovery = std::max(options_.killEvery, 2.5 * options_.downFor + 5.0);
    const auto killUntil = start_ + std::chrono::duration<double>(options_.seconds - recovery);
    auto nextKill = start_ + std::chrono::duration<double>(options_.killEvery);
    while (Clock::now() + std::chrono::duration<double>(options_.downFor) < killUntil) {
        std::this_thread::sleep_until(nextKill);
        killRound(order, next);
        nextKill += std::chrono::duration<double>(options_.killEvery);
        // The baseline is taken after a kill round with everyone back, so that what reconnecting
        // allocates is already in it. If the wait fails, the next round tries again.
        if (!warmTaken_ && waitAllReached(recovery)) {
            warm_ = ProcessGauge::now();
            warmTaken_ = true;
        }
    }
    std::this_thread::sleep_until(start_ + std::chrono::duration<double>(options_.seconds));
    const bool reached = waitAllReached(recovery);
    // Sampled while the transfer threads still run, as the first sample was; after the joins the
    // thread count would not be comparable.
    end_ = ProcessGauge::now();
    stop_ = true;
    for (std::thread& t : threads) t.join();
    unreached_ =
        static_cast<size_t>(std::count_if(controllers_.begin(), controllers_.end(),
                                          [](const auto& c) { return c->restartedAtUs >= 0; }));
    // Descriptors and threads may not grow at all; memory may grow by 5 percent plus 16384 KiB, so
    // 200000 KiB allows 226384. Without a baseline this passes.
    const bool steady =
        !warmTaken_ ||
        (end_.descriptors <= warm_.descriptors && end_.threads <= warm_.threads &&
         (!memoryJudged || end_.residentKiB <= warm_.residentKiB * 105 / 100 + 16384));
    // Missed rounds do not fail the run, but one without a single checked read does.
    return reached && steady && lost_ == 0 && corrupted_ == 0 && raised_ == 0 && transfers_ > 0;
}

// Meant for after run(), which takes the end sample and counts the controllers not reached.
std::string SoakFleet::summary() const {
    std::ostringstream s;
    s << "soak: " << controllers_.size() << " controllers (" << options_.s7Controllers << " S7, "
      << options_.mbControllers << " Modbus) in " << farms_.size() << " simulator processes, "
      << options_.seconds << " s, " << killRounds_ << " kill rounds, " << restarts_ << " restarts; "
      << transfers_ << " checked reads, " << missed_ << " while a link was down, " << lost_
      << " lost, " << corrupted_ << " corrupted, " << raised_ << " raised; " << unreached_
      << " not reached again (longest return " << static_cast<double>(longestRecoveryUs_) / 1e6
      << " s); ";
    if (warmTaken_)
        s << "after warm-up " << warm_.describe() << ", at the end " << end_.describe();
    else
        s << "no warm-up sample (no kill round), at the end " << end_.describe();
    std::lock_guard<std::mutex> lock(reportMux_);
    for (const std::string& fault : firstFaults_) s << "\n  " << fault;
    return s.str();
}

}  // namespace vexlor_soak
