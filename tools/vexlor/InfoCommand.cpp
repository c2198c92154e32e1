/*
 * Shows the controller that the library builds from a parameter file, as text tables or as one
 * JSON object. run() reads the model and picks the form; both then walk the same tree from the
 * controller to its classes, their devices and blocks, and each block's registers. BlockLayout
 * supplies directions, memory areas and register lists to both forms, so that they agree. A field
 * added to one form has to be added to the other by hand, as they share only small helpers.
 */
#include "InfoCommand.h"

#include <vexlor/interface/equipment/VexlorRegister.h>

#include <iostream>

#include "BlockLayout.h"
#include "JsonWriter.h"
#include "Session.h"
#include "TextTable.h"

namespace VexlorCli {

using Vexlor::BlockInfo;
using Vexlor::ClassInfo;
using Vexlor::PLC;

namespace {

std::string number(uint64_t value) { return std::to_string(value); }

// Only the String format has a string length; other formats show "-" here and null in the JSON.
std::string stringLength(const Vexlor::Register& reg) {
    return reg.getFormat() == Vexlor::String ? number(reg.getLength()) : "-";
}

// Writes three keys into an object that the caller has already begun and must end, so the device
// entries can put their label in front.
void writeArea(JsonWriter& json, const Vexlor::MemoryArea& area) {
    json.key("area").value(area.area);
    json.key("offset").value(area.offset);
    json.key("length").value(area.length);
}

}  // namespace

std::string InfoCommand::usage() const {
    return "Usage: vexlor info FILE [--json] [--log TOPICS]\n"
           "Shows what the library builds from the parameter file FILE, without connecting:\n"
           "the controller's identity, the generator data, and for each class its devices\n"
           "and blocks. For a block: direction, size, mem-size, address, buffer size, the\n"
           "retentive registers it holds (synchro), the controller memory of every device's\n"
           "copy (area, offset, length, as a one-device transfer moves it; in block mode also\n"
           "the whole block that an all-device transfer moves), and its registers: format,\n"
           "shape, string length, address, size, mem-size, synchronization type.\n"
           "  --json         the same as one JSON object\n"
           "  --log TOPICS   library log topics on standard error, e.g. ERROR,COMM\n";
}

std::vector<CommandLine::Option> InfoCommand::options() const {
    // --json is a plain switch without a value, while --log takes its topics as one.
    return {{"--json", false}, {Session::logOption, true}};
}

int InfoCommand::run(const CommandLine& line) {
    line.requirePositionals(1, 1, "FILE");
    // Made before the parameter file is read, from the command line that carries --log.
    const Session session(line);
    const Vexlor::ParamModel model = Vexlor::ParamModel::read(line.positionals()[0]);
    // A reference borrowed from model, which therefore has to stay alive until the output is done.
    const PLC& plc = model.requireController();
    if (line.has("--json")) {
        // The JSON is built whole in memory and printed afterwards, so an exception on the way
        // leaves no half object on standard output. The text form writes as it goes.
        JsonWriter json;
        writeJson(plc, json);
        std::cout << json.text() << '\n';
    } else {
        printText(plc, std::cout);
    }
    return 0;
}

void InfoCommand::printText(const PLC& plc, std::ostream& out) {
    TextTable identity;
    identity.addRow({"parameter file", plc.getParamsFileName()});
    identity.addRow({"release", plc.getLocalRelease()});
    identity.addRow({"owner", plc.getLocalOwner()});
    identity.addRow({"generated", plc.getLocalDate()});
    identity.addRow({"checksum", number(plc.getLocalChecksum())});
    identity.addRow({"domain", plc.getDomain()});
    identity.addRow({"brand", plc.getBrand()});
    identity.addRow({"system", plc.getSystem()});
    // This row shows the link that Session derives, not getProtocolType(); the JSON has both, as
    // "link" and "protocol".
    identity.addRow({"protocol", Session::linkOf(plc)});
    identity.addRow({"model", plc.getModel()});
    identity.addRow({"mode", plc.getProtocolMode()});
    identity.addRow({"base address", number(plc.getBaseAddress())});
    identity.print(out);
    for (const ClassInfo& info : plc.getClassCollection()) printClass(plc, info, out);
}

void InfoCommand::printClass(const PLC& plc, const ClassInfo& info, std::ostream& out) {
    out << "\nclass " << info.name << '\n';
    TextTable devices("  ");
    devices.addRow({"DEVICE", "ADDRESS"});
    // getDevice is dereferenced without a test, which relies on the labels coming from a class of
    // this same controller. The same holds for the lookups in printBlock and the JSON methods.
    for (const std::string& label : info.deviceLabels)
        devices.addRow({label, number(plc.getDevice(label)->getAddress())});
    devices.print(out);
    for (const BlockInfo& block : info.blocks) printBlock(plc, info, block, out);
}

void InfoCommand::printBlock(const PLC& plc, const ClassInfo& info, const BlockInfo& block,
                             std::ostream& out) {
    out << "  block " << block.name << ": " << BlockLayout::direction(block.accessType) << ", size "
        << block.size << ", mem-size " << block.memSize << ", address " << block.address
        << ", buffer " << block.bufferSize << ", synchro " << BlockLayout::synchroContent(block)
        << '\n';
    // An empty result means that no single area covers all devices, so a transfer to all of them
    // goes through the copies one by one. The JSON says the same with null.
    if (const auto whole = BlockLayout::allDevicesArea(plc, block))
        out << "    all devices: area " << whole->area << ", offset " << whole->offset
            << ", length " << whole->length << '\n';
    else
        out << "    all devices: each device's copy in turn\n";
    TextTable memory("    ");
    memory.addRow({"DEVICE", "AREA", "OFFSET", "LENGTH"});
    // One row for each device: the block is the same, but each device has its own copy in
    // controller memory, so areaOf needs both.
    for (const std::string& label : info.deviceLabels) {
        const Vexlor::MemoryArea area = BlockLayout::areaOf(*plc.getDevice(label), block);
        memory.addRow({label, number(area.area), number(area.offset), number(area.length)});
    }
    memory.print(out);
    const Vexlor::registerListType& registers = BlockLayout::registersOf(plc, info, block);
    // Ends here so that a block without registers shows a plain line and not a table with nothing
    // but its heading.
    if (registers.empty()) {
        out << "    no registers\n";
        return;
    }
    TextTable table("    ");
    table.addRow(
        {"REGISTER", "FORMAT", "SHAPE", "STRING-LEN", "ADDRESS", "SIZE", "MEM-SIZE", "SYNCHRO"});
    for (const Vexlor::Register* reg : registers)
        table.addRow({reg->getName(), reg->getFormatAsString(), BlockLayout::shape(*reg),
                      stringLength(*reg), number(reg->getAddress()), number(reg->getSize()),
                      number(reg->getMemSize()), reg->getSynchroTypeAsString()});
    table.print(out);
}

// Each begin call needs its end call on the same level, also around the loops, or the output is
// not valid JSON. Scripts may rely on the key names, so a renamed key breaks its readers even
// though the text form is unchanged.
void InfoCommand::writeJson(const PLC& plc, JsonWriter& json) {
    json.beginObject();
    json.key("file").value(plc.getParamsFileName());
    json.key("generator").beginObject();
    json.key("release").value(plc.getLocalRelease());
    json.key("owner").value(plc.getLocalOwner());
    json.key("date").value(plc.getLocalDate());
    json.key("checksum").value(plc.getLocalChecksum());
    json.endObject();
    json.key("controller").beginObject();
    json.key("domain").value(plc.getDomain());
    json.key("brand").value(plc.getBrand());
    json.key("system").value(plc.getSystem());
    json.key("protocol").value(plc.getProtocolType());
    json.key("link").value(Session::linkOf(plc));
    json.key("model").value(plc.getModel());
    json.key("mode").value(plc.getProtocolMode());
    json.key("baseAddress").value(plc.getBaseAddress());
    json.endObject();
    json.key("classes").beginArray();
    // A controller without classes still gives an empty array, so the key is there in any case;
    // devices, blocks and registers work the same way.
    for (const ClassInfo& info : plc.getClassCollection()) {
        json.beginObject();
        json.key("name").value(info.name);
        json.key("devices").beginArray();
        for (const std::string& label : info.deviceLabels) {
            json.beginObject();
            json.key("label").value(label);
            json.key("address").value(plc.getDevice(label)->getAddress());
            json.endObject();
        }
        json.endArray();
        json.key("blocks").beginArray();
        // writeBlockJson begins and ends its own object, so the loop adds nothing around the call.
        for (const BlockInfo& block : info.blocks) writeBlockJson(plc, info, block, json);
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

void InfoCommand::writeBlockJson(const PLC& plc, const ClassInfo& info, const BlockInfo& block,
                                 JsonWriter& json) {
    json.beginObject();
    json.key("name").value(block.name);
    json.key("direction").value(BlockLayout::direction(block.accessType));
    json.key("size").value(block.size);
    json.key("memSize").value(block.memSize);
    json.key("address").value(block.address);
    json.key("bufferSize").value(block.bufferSize);
    // The two flags are given separately, where the text form condenses the block's content into
    // one word or phrase through synchroContent.
    json.key("synchro").beginObject();
    json.key("master").value(block.hasMaster);
    json.key("slave").value(block.hasSlave);
    json.endObject();
    // The key is written before the case is known; each branch below must then write exactly one
    // value for it, an object or null.
    json.key("allDevices");
    if (const auto whole = BlockLayout::allDevicesArea(plc, block)) {
        json.beginObject();
        writeArea(json, *whole);
        json.endObject();
    } else {
        json.null();
    }
    json.key("devices").beginArray();
    for (const std::string& label : info.deviceLabels) {
        json.beginObject();
        json.key("label").value(label);
        // Puts area, offset and length beside the label in the same object, not in a nested one as
        // for allDevices.
        writeArea(json, BlockLayout::areaOf(*plc.getDevice(label), block));
        json.endObject();
    }
    json.endArray();
    json.key("registers").beginArray();
    for (const Vexlor::Register* reg : BlockLayout::registersOf(plc, info, block)) {
        json.beginObject();
        json.key("name").value(reg->getName());
        json.key("format").value(reg->getFormatAsString());
        // Both dimensions are written for each register, whatever its shape, so readers can count
        // on two entries; the text form shows BlockLayout::shape instead.
        json.key("dimensions").beginArray().value(reg->getDimension1()).value(reg->getDimension2());
        json.endArray();
        // As with allDevices, the key stays present and null marks a register that is not a
        // string. A reader can so tell "no string" from a length of 0.
        json.key("stringLength");
        if (reg->getFormat() == Vexlor::String)
            json.value(reg->getLength());
        else
            json.null();
        json.key("address").value(reg->getAddress());
        json.key("size").value(reg->getSize());
        json.key("memSize").value(reg->getMemSize());
        json.key("synchro").value(reg->getSynchroTypeAsString());
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

}  // namespace VexlorCli
