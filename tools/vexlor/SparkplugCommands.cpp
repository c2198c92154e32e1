#include "SparkplugCommands.h"

#include <iostream>
#include <stdexcept>

#include "ValueParser.h"

namespace VexlorCli {

namespace {

using DataType = SparkplugPayload::DataType;

constexpr const char* rebirthMetric = "Node Control/Rebirth";

// The value as `vexlor write` reads it, for the metric's data type; none for one that
// is no scalar number or text.
std::optional<std::string> textOf(const SparkplugPayload::Metric& metric) {
    const SparkplugPayload::Value& value = metric.value;
    switch (metric.datatype) {
        case DataType::Int8:
        case DataType::Int16:
        case DataType::Int32:
            if (const auto* u = std::get_if<uint32_t>(&value))
                return std::to_string(static_cast<int32_t>(*u));
            break;
        case DataType::UInt8:
        case DataType::UInt16:
        case DataType::UInt32:
            if (const auto* u = std::get_if<uint32_t>(&value)) return std::to_string(*u);
            break;
        case DataType::Int64:
            if (const auto* u = std::get_if<uint64_t>(&value))
                return std::to_string(static_cast<int64_t>(*u));
            break;
        case DataType::UInt64:
            if (const auto* u = std::get_if<uint64_t>(&value)) return std::to_string(*u);
            break;
        case DataType::Float:
            if (const auto* f = std::get_if<float>(&value)) return std::to_string(*f);
            break;
        case DataType::Double:
            if (const auto* d = std::get_if<double>(&value)) return std::to_string(*d);
            break;
        case DataType::String:
            if (const auto* s = std::get_if<std::string>(&value)) return *s;
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace

SparkplugCommands::SparkplugCommands(SparkplugNode& node, std::mutex& nodeMux,
                                     const std::vector<std::unique_ptr<ControllerPoller>>& pollers,
                                     bool allowWrites)
    : node_(node), nodeMux_(nodeMux), pollers_(pollers), allowWrites_(allowWrites) {}

std::vector<std::string> SparkplugCommands::topics() const {
    const std::string base = "spBv1.0/" + node_.group() + "/";
    return {base + "NCMD/" + node_.node(), base + "DCMD/" + node_.node() + "/+"};
}

bool SparkplugCommands::handle(const std::string& topic, const std::string& bytes) {
    const std::optional<SparkplugPayload> payload = SparkplugPayload::decode(bytes);
    if (!payload) {
        std::cerr << "vexlor bridge: " << topic << ": not a Sparkplug B payload" << std::endl;
        return false;
    }
    const std::string dcmd = topics()[1].substr(0, topics()[1].size() - 1);
    if (topic.rfind(dcmd, 0) == 0) {
        const std::optional<size_t> index = node_.indexOf(topic.substr(dcmd.size()));
        if (!index) {
            std::cerr << "vexlor bridge: " << topic << ": no such device" << std::endl;
            return false;
        }
        for (const SparkplugPayload::Metric& metric : payload->metrics) write(*index, metric);
        return false;
    }
    for (const SparkplugPayload::Metric& metric : payload->metrics) {
        const bool* rebirth = std::get_if<bool>(&metric.value);
        if (metric.name == std::string(rebirthMetric) && rebirth != nullptr && *rebirth)
            return true;
    }
    return false;
}

void SparkplugCommands::write(size_t index, const SparkplugPayload::Metric& metric) {
    std::optional<std::string> name = metric.name;
    if (!name && metric.alias) {
        const std::lock_guard<std::mutex> lock(nodeMux_);
        name = node_.nameOf(index, *metric.alias);
    }
    if (!name) {
        std::cerr << "vexlor bridge: DCMD for an unknown metric"
                  << (metric.alias ? " (alias " + std::to_string(*metric.alias) + ")" : "")
                  << std::endl;
        return;
    }
    pollers_.at(index)->post([this, index, name = *name, metric] {
        try {
            writeRegister(index, name, metric);
        } catch (const Vexlor::VexlorException& ex) {
            refuse(index, name, ex.getMessage());
        } catch (const std::exception& ex) {
            refuse(index, name, ex.what());
        }
    });
}

void SparkplugCommands::writeRegister(size_t index, const std::string& name,
                                      const SparkplugPayload::Metric& metric) {
    const size_t first = name.find('/');
    const size_t second = name.find('/', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos)
        throw std::runtime_error("no metric of this device");
    Vexlor::PLC& plc = pollers_.at(index)->plc();
    Vexlor::Device& device = *plc.getDevice(name.substr(0, first));
    const std::string block = name.substr(first + 1, second - first - 1);
    Vexlor::Register& reg = *device.getRegister(name.substr(second + 1));
    if (reg.getBlockName() != block) throw std::runtime_error("no metric of this device");
    if (!allowWrites_)
        throw std::runtime_error("writes are refused (the bridge runs without --allow-writes)");
    if (!reg.hasOutputAccess()) throw std::runtime_error("its block cannot be written");
    std::optional<DataType> born;
    {
        const std::lock_guard<std::mutex> lock(nodeMux_);
        born = node_.typeOf(index, name);
    }
    if (born && *born != metric.datatype)
        throw std::runtime_error(
            "of data type " + std::to_string(static_cast<uint32_t>(metric.datatype)) +
            ", not the metric's " + std::to_string(static_cast<uint32_t>(*born)));
    const std::optional<std::string> text = textOf(metric);
    if (!text) throw std::runtime_error("not a scalar number or text of its data type");
    const ValueParser::Setter set = ValueParser::parse(reg, *text);
    // A one-device send moves the device's whole copy of the block: the other registers
    // of a block that is read too keep what the controller holds.
    if (reg.hasInputAccess()) device.copyInToOut(block);
    set(reg);
    if (device.sendOrRaise(block) != 0) throw std::runtime_error("the link is not open");
    std::cerr << "vexlor bridge: DCMD wrote " << name << " = " << *text << std::endl;
}

void SparkplugCommands::refuse(size_t index, const std::string& name, const std::string& reason) {
    std::cerr << "vexlor bridge: DCMD " << name << " refused: " << reason << std::endl;
    const std::lock_guard<std::mutex> lock(nodeMux_);
    node_.forget(index, name);
}

}  // namespace VexlorCli
