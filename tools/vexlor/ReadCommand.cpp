/*
 * Implements a read of one block, once or repeatedly. run() parses everything into a Plan, builds
 * the controller from the parameter file, picks the devices and only then connects, so mistakes in
 * the arguments surface without network traffic. Each sample is a receive, which refreshes the
 * registers in place, followed by a print that copies their values out as a table or as JSON. The
 * texts of the previous sample, kept in previous_, are the only state carried from one print to
 * the next, and they decide what is marked as changed.
 */
#include "ReadCommand.h"

#include <vexlor/interface/equipment/VexlorRegister.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "DateText.h"
#include "ErrorReport.h"
#include "JsonWriter.h"
#include "RegisterValues.h"
#include "Session.h"
#include "StopSignal.h"
#include "TextTable.h"
#include "UsageError.h"

namespace VexlorCli {

using Vexlor::Device;
using Vexlor::PLC;
using Vexlor::Register;

namespace {

// strtoull accepts a minus sign and wraps the number around, so a leading '-' is refused by hand.
// The end pointer must reach the end of the text, which rejects "5x", and a number too large for
// the type comes back as the type's maximum, which the upper bound catches.
uint64_t countOf(const CommandLine& line) {
    const std::string text = *line.value("--count");
    char* end = nullptr;
    const unsigned long long count = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || end != text.c_str() + text.size() || count == 0 ||
        count > 1000000000ULL)
        throw UsageError(line.command(),
                         "--count takes a number of samples from 1, not '" + text + "'");
    return count;
}

// Seconds with the microseconds as a fraction: 1700000000 s and 250000 us give 1700000000.25.
double epochOf(const timeval& ts) {
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_usec) / 1e6;
}

}  // namespace

// Needs the option to be present, as its value is dereferenced. The test is written !(seconds > 0)
// rather than seconds <= 0 because strtod also reads "nan", for which every comparison is false;
// "inf" fails the upper bound.
double ReadCommand::intervalOf(const CommandLine& line) {
    const std::string text = *line.value("--interval");
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(seconds > 0) || seconds > 86400)
        throw UsageError(line.command(),
                         "--interval takes seconds above 0 (at most 86400), not '" + text + "'");
    return seconds;
}

std::string ReadCommand::usage() const {
    return "Usage: vexlor read FILE HOST BLOCK [--device LABEL] [--checksum] [--sync MODE]\n"
           "                   [--interval S] [--count N] [--json] [--log TOPICS]\n"
           "                   [--timeout S] [--reconnect D] [--rack N] [--slot N]\n"
           "                   [--s7-engine E]\n"
           "                   [--modbus-transactions N]\n"
           "Connects to the controller HOST described by the parameter file FILE, receives\n"
           "the block BLOCK for one device or for every device that holds it, one device\n"
           "at a time, and prints every register's values with the time stamp of the\n"
           "receive. Arrays print as 1,2,3, rows of a two-dimensional register separated\n"
           "by ';', dates in ISO 8601 local time: the syntax vexlor write reads.\n"
           "  --device LABEL  only this device\n"
           "  --checksum      compare the controller's mapping checksum with the file's\n"
           "  --sync MODE     synchronization on opening: none (default), master, slave, full\n"
           "  --interval S    repeat every S seconds (until SIGINT or SIGTERM, or --count);\n"
           "                  a value that changed since the last sample is marked '*'\n"
           "  --count N       N samples (1 second apart unless --interval)\n"
           "  --json          one JSON object per sample, one per line\n"
           "  --log TOPICS    library log topics on standard error, e.g. ERROR,COMM\n" +
           std::string(Session::linkUsage) +
           "A controller that does not accept the connection is an error (exit status 1).\n"
           "With --interval or --count a failed sample is one line on standard error with\n"
           "its reason; the samples keep their schedule, the first one after a failure is\n"
           "marked, and the exit status is 1 at the end if any sample failed.\n";
}

std::vector<CommandLine::Option> ReadCommand::options() const {
    return Session::withLinkOptions({{"--device", true},
                                     {"--checksum", false},
                                     {"--sync", true},
                                     {"--interval", true},
                                     {"--count", true},
                                     {"--json", false},
                                     {Session::logOption, true}});
}

ReadCommand::Plan ReadCommand::planOf(const CommandLine& line) {
    line.requirePositionals(3, 3, "FILE HOST BLOCK");
    Plan plan;
    plan.file = line.positionals()[0];
    plan.host = line.positionals()[1];
    plan.block = line.positionals()[2];
    plan.device = line.value("--device").value_or("");
    // value_or turns a missing option into an empty label, which means every device. An empty
    // label given explicitly must be refused here, or it would silently select them all.
    if (line.has("--device") && plan.device.empty())
        throw UsageError(line.command(), "--device needs a label");
    plan.sync = Session::synchroModeOf(line);
    plan.checksum = line.has("--checksum");
    plan.json = line.has("--json");
    // The order matters: --interval alone sets the count to 0, endless, and --count afterwards
    // replaces it. So "--interval 2" runs until stopped, "--interval 2 --count 5" takes five
    // samples, and "--count 1" stays a single read with repeats false.
    if (line.has("--interval")) {
        plan.interval = Session::secondsOf(line, "--interval");
        plan.count = 0;
    }
    if (line.has("--count")) plan.count = countOf(line);
    plan.repeats = plan.count != 1;
    return plan;
}

int ReadCommand::run(const CommandLine& line) {
    const Plan plan = planOf(line);
    Session session(line);
    PLC& plc = session.controller(plan.host, plan.file);
    const std::vector<Device*> devices = devicesOf(plc, plan);
    // A single read lets every exception leave run(); only monitor() turns failures into counted
    // samples.
    if (!plan.repeats) {
        Session::connect(plc, plan.sync, plan.checksum);
        receive(plc, devices, plan.block, plan.device.empty());
        print(plan, 1, devices);
        return 0;
    }
    return monitor(plc, devices, plan);
}

// A lost link fails its samples, not the run: the connection stays enabled and opens
// again on the library's schedule, which a later sample's receive follows.
int ReadCommand::monitor(PLC& plc, const std::vector<Device*>& devices, const Plan& plan) {
    const StopSignal stop;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const std::chrono::duration<double> interval(plan.interval);
    bool connected = false;
    uint64_t failed = 0;
    uint64_t failedInARow = 0;
    for (uint64_t sample = 1; plan.count == 0 || sample <= plan.count; ++sample) {
        // Samples keep their pace from the first one, whatever a transfer takes.
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     interval * static_cast<double>(sample - 1));
        // The first sample is taken at once. A wait that returns false ends the loop, and the exit
        // status then covers the samples taken so far.
        if (sample > 1 && !StopSignal::sleepFor(due - Clock::now())) break;
        try {
            // Opening is retried by each sample until it succeeds once. After that the flag stays
            // true, even when the link drops, and later samples go straight to the receive.
            if (!connected) Session::connect(plc, plan.sync, plan.checksum);
            connected = true;
            receive(plc, devices, plan.block, plan.device.empty());
            print(plan, sample, devices, failedInARow);
            // Cleared only after the print, which needs the number to report the recovery. The
            // total in failed is never cleared, because it decides the exit status.
            failedInARow = 0;
        } catch (const Vexlor::VexlorException& ex) {
            // Only the link's own failures pass; a refused checksum, say, ends the run.
            if (!connected && ex.getCode() != Vexlor::COMM_NOT_CONNECTED_YET) throw;
            ++failed;
            ++failedInARow;
            std::cerr << "vexlor: sample " << sample << " failed: " << ErrorReport::describe(ex)
                      << std::endl;
        }
        // Catches a signal that came during the transfer, before another wait begins.
        if (StopSignal::received()) break;
    }
    return failed == 0 ? 0 : 1;
}

std::vector<Device*> ReadCommand::devicesOf(const PLC& plc, const Plan& plan) {
    std::vector<Device*> devices;
    if (!plan.device.empty()) {
        devices.push_back(plc.getDevice(plan.device));
    } else {
        // Only devices holding the block are taken, so a class without it does not make the read
        // fail. With --device the label is looked up directly, and the check at the end finds out
        // whether that device has the block.
        for (const auto& entry : plc.getDeviceMap())
            if (entry.second->hasBlock(plan.block)) devices.push_back(entry.second.get());
        if (devices.empty())
            throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_BLOCK_NAME,
                                          plan.block);
    }
    // Refused as the receive would refuse it, before connecting: a device without
    // the block, a block that is not read.
    for (const Device* device : devices) device->getBlockArea(plan.block, Vexlor::Input);
    return devices;
}

// Several devices, every one that holds the block, in one receive (their areas together
// on S7); one device in its own. A link that closed makes the receive do nothing: no stale
// values printed.
void ReadCommand::receive(PLC& plc, const std::vector<Device*>& devices, const std::string& block,
                          bool allDevices) {
    // A single device goes through its own receive even when no label was given; the PLC-wide
    // receive is used only when there are several to fetch.
    if (allDevices && devices.size() > 1) {
        Session::receive(plc, block, "receiving block " + block + " from " + plc.getName());
        return;
    }
    for (Device* device : devices)
        Session::receive(*device, block,
                         "receiving block " + block + " of device " + device->getLabel() +
                             " from " + plc.getName());
}

// The first sight of a register counts as unchanged, as there is nothing to compare with. The
// texts "5", "7", "7" give false, true, false. The call also stores the new text, so it must be
// made exactly once per register and sample: a second call would compare the text with itself.
// Failed samples do not get here when the receive throws, so the comparison then reaches back to
// the last one printed.
bool ReadCommand::changed(const Device& device, const Register& reg, const std::string& values) {
    const std::string key = device.getLabel() + "/" + reg.getName();
    const auto found = previous_.find(key);
    const bool differs = found != previous_.end() && found->second != values;
    previous_[key] = values;
    return differs;
}

void ReadCommand::print(const Plan& plan, uint64_t sample, const std::vector<Device*>& devices,
                        uint64_t failedBefore) {
    if (plan.json)
        printJson(plan, sample, devices, failedBefore);
    else
        printTable(plan, sample, devices, failedBefore);
}

void ReadCommand::printTable(const Plan& plan, uint64_t sample, const std::vector<Device*>& devices,
                             uint64_t failedBefore) {
    if (plan.repeats && sample > 1) std::cout << '\n';
    if (failedBefore != 0)
        std::cout << "recovered at sample " << sample << " after " << failedBefore
                  << " failed sample(s)\n";
    TextTable table;
    std::vector<std::string> header{"DEVICE", "REGISTER", "TIME", "VALUE"};
    // The column for the '*' mark exists only when samples repeat. Header and rows must add it
    // under the same condition, or the columns would shift against each other.
    if (plan.repeats) header.insert(header.begin(), "");
    table.addRow(header);
    for (const Device* device : devices) {
        for (const Register* reg : device->getRegisterCollection(plan.block)) {
            const std::string text = RegisterValues::received(*reg).text();
            const bool isNew = changed(*device, *reg, text);
            std::vector<std::string> row{device->getLabel(), reg->getName(),
                                         DateText::formatTimeStamp(reg->getTimeStamp()), text};
            if (plan.repeats) row.insert(row.begin(), isNew ? "*" : "");
            table.addRow(row);
        }
    }
    table.print(std::cout);
    // Flushed after each sample, so that a reader behind a pipe sees it now and not when the
    // buffer fills.
    std::cout.flush();
}

void ReadCommand::printJson(const Plan& plan, uint64_t sample, const std::vector<Device*>& devices,
                            uint64_t failedBefore) {
    JsonWriter json;
    json.beginObject();
    json.key("host").value(plan.host);
    json.key("block").value(plan.block);
    json.key("sample").value(sample);
    // The key is present only on the first sample after a failure, so consumers must treat it as
    // optional.
    if (failedBefore != 0) json.key("recoveredAfter").value(failedBefore);
    json.key("registers").beginArray();
    for (const Device* device : devices) {
        for (const Register* reg : device->getRegisterCollection(plan.block)) {
            const RegisterValues values = RegisterValues::received(*reg);
            // Read once, so that "time" and "epoch" describe the same stamp.
            const timeval ts = reg->getTimeStamp();
            json.beginObject();
            json.key("device").value(device->getLabel());
            json.key("register").value(reg->getName());
            json.key("format").value(reg->getFormatAsString());
            json.key("time").value(DateText::formatTimeStamp(ts));
            json.key("epoch").value(epochOf(ts));
            json.key("value");
            values.writeJson(json);
            // Compares the same text form the table prints, not the JSON value, so both outputs
            // mark the same changes.
            json.key("changed").value(changed(*device, *reg, values.text()));
            json.endObject();
        }
    }
    json.endArray().endObject();
    // endl ends the object's line and flushes it, so each sample can be consumed as it arrives.
    std::cout << json.text() << std::endl;
}

}  // namespace VexlorCli
