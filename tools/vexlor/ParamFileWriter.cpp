/*
 * Works out the memory of a layout and writes it as an XML parameter file. The constructor does
 * all the computing: it puts a header class in front of the layout's own, places registers within
 * blocks, then blocks and devices in the controller as the mode asks, and last takes the checksum
 * of the mapping's text. After that text() only formats, and can be called again with another
 * date. FamilyRules supplies alignments and limits; on Modbus addresses run on through one space,
 * while on S7 each area gets a data block number.
 */
#include "ParamFileWriter.h"

#include <vexlor/interface/core/ParamModel.h>

#include <sstream>
#include <stdexcept>

namespace VexlorCli {

namespace {

const char* const HEADER_CLASS = "VexlorHeaderClass";
const char* const HEADER_BLOCK = "VexlorHeaderBlock";
const char* const HEADER_LABEL = "VexlorHeader";
const char* const CHECKSUM_REGISTER = "_checksum";

// One pass over the source text, so the ampersands of the entities it adds are not escaped again.
// Single quotes can stay, as attribute() puts its values in double quotes.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One attribute as ` name="value"`.
std::string attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + escaped(value) + "\"";
}

std::string attribute(const char* name, uint64_t value) {
    return attribute(name, std::to_string(value));
}

}  // namespace

ParamFileWriter::ParamFileWriter(const Layout& layout, const std::string& toolVersion)
    : layout_(layout),
      rules_([&layout]() {
          // A brand, system or model the rules refuse is reported with the layout's name in front,
          // as a runtime_error like the other faults here.
          try {
              return FamilyRules(layout.brand, layout.system, layout.model);
          } catch (const std::invalid_argument& e) {
              throw std::runtime_error(layout.source() + ": " + e.what());
          }
      }()),
      toolVersion_(toolVersion) {
    Layout::Register reg;
    reg.name = CHECKSUM_REGISTER;
    reg.format = "uint32";
    reg.synchro = "master";
    header_.name = HEADER_CLASS;
    header_.blocks.push_back({HEADER_BLOCK, "read-only", {reg}});
    header_.devices.push_back(HEADER_LABEL);

    // The header class comes first, as the files of the generator have it.
    std::vector<const Layout::Class*> all{&header_};
    for (const Layout::Class& known : layout_.classes) all.push_back(&known);
    for (const Layout::Class* c : all) {
        PlacedClass placed{c, {}, {}, 0};
        for (const Layout::Block& block : c->blocks) placed.blocks.push_back(placeBlock(block));
        classes_.push_back(placed);
    }
    if (layout_.mode == "block_mode")
        placeBlockMode();
    else
        placeDeviceMode();
    // Last, because the text holds every address and the used memory, which are known only after
    // the placing.
    checksum_ = crc32(mappingText());
}

// Registers keep the layout's order, each at the next address its alignment allows. With 2 bytes
// aligned to 2 and then 4 bytes aligned to 4, the first lies at 0, the second at 4, and the size
// is 8.
ParamFileWriter::PlacedBlock ParamFileWriter::placeBlock(const Layout::Block& block) const {
    PlacedBlock placed;
    placed.source = &block;
    uint64_t largestAlignment = 1;
    for (const Layout::Register& reg : block.registers) {
        const std::string where = layout_.source() + ":" + std::to_string(reg.line) + ": ";
        if (reg.format == "string" && reg.stringLength > rules_.maxStringLength())
            throw std::runtime_error(where + "string-len " + std::to_string(reg.stringLength) +
                                     " is above this family's " +
                                     std::to_string(rules_.maxStringLength()));
        // Widened before multiplying, so that the product is taken in 64 bits.
        const uint64_t elements = static_cast<uint64_t>(reg.dim1) * reg.dim2;
        // Far above every area, and small enough that no product below wraps.
        if (elements > rules_.areaLimit())
            throw std::runtime_error(where + "register " + reg.name + " has " +
                                     std::to_string(elements) + " elements, too many for one area");
        const FamilyRules::Placement p = rules_.place(reg.format, elements, reg.stringLength);
        const uint64_t address = FamilyRules::roundUp(placed.size, p.alignment);
        placed.registers.push_back({&reg, p, address});
        placed.size = address + p.memSize;
        // Checked after each register, so the running size cannot grow far past the limit before
        // it is refused.
        requireWithin(placed.size, "block " + block.name);
        if (p.alignment > largestAlignment) largestAlignment = p.alignment;
    }
    placed.alignment = rules_.blockAlignment(largestAlignment);
    // size ends with the last register, while memSize is padded to the block's alignment, so that
    // copies laid one after the other all start aligned: size 6 with alignment 4 gives 8.
    placed.memSize = FamilyRules::roundUp(placed.size, placed.alignment);
    requireWithin(placed.memSize, "block " + block.name);
    return placed;
}

void ParamFileWriter::requireWithin(uint64_t end, const std::string& what) const {
    // `end` is the address after the last byte, so an area that fills the limit exactly is
    // accepted.
    if (end <= rules_.areaLimit()) return;
    throw std::runtime_error(layout_.source() + ": " + what + " needs " + std::to_string(end) +
                             " bytes, more than the " + std::to_string(rules_.areaLimit()) +
                             (rules_.isModbus() ? " bytes a Modbus controller addresses"
                                                : " bytes of an S7 data block"));
}

// One area per block holding the copies of every device built so far: the library
// sizes a block's buffer that way, each device's copy at its index.
void ParamFileWriter::placeBlockMode() {
    uint64_t devicesSoFar = 0;
    uint64_t next = rules_.isModbus() ? 0 : 1;  // S7: data block numbers from 1
    for (PlacedClass& c : classes_) {
        // In this mode a device's address is its index within its class, from 0, not a place in
        // memory.
        for (size_t k = 0; k < c.source->devices.size(); ++k)
            c.devices.push_back({c.source->devices[k], k});
        // Counted over the classes up to and including this one. The header has one device, so a
        // first class with two devices has 3 here, and its block of 8 bytes gets a buffer of 24.
        devicesSoFar += c.devices.size();
        for (PlacedBlock& block : c.blocks) {
            const uint64_t buffer = block.memSize * devicesSoFar;
            requireWithin(buffer, "block " + block.source->name + " with every device's copy");
            // On Modbus a block starts at the next aligned address after the previous buffer; on
            // S7 each block is a data block of its own and takes the next number.
            block.address = rules_.isModbus() ? FamilyRules::roundUp(next, block.alignment) : next;
            next = rules_.isModbus() ? block.address + buffer : next + 1;
            if (rules_.isModbus()) requireWithin(next, "the controller's blocks");
            usedMemory_ += buffer;
        }
    }
    // `next` is one past the last number given, so 65535 data blocks still pass.
    if (!rules_.isModbus() && next - 1 > 65535)
        throw std::runtime_error(layout_.source() + ": more data blocks than S7 numbers");
}

// One area per device holding its class's blocks back to back.
void ParamFileWriter::placeDeviceMode() {
    uint64_t next = rules_.isModbus() ? 0 : 1;
    for (PlacedClass& c : classes_) {
        uint64_t offset = 0;
        // The largest alignment among the class's blocks, but at least 2; it applies to the size
        // and, on Modbus, to the start of every device.
        uint64_t alignment = 2;
        for (PlacedBlock& block : c.blocks) {
            // An offset within the device, not an address in the controller. Blocks of 6 bytes
            // aligned to 2 and 8 bytes aligned to 4 lie at 0 and 8, and the device takes 16.
            block.address = FamilyRules::roundUp(offset, block.alignment);
            offset = block.address + block.memSize;
            if (block.alignment > alignment) alignment = block.alignment;
        }
        c.deviceMemory = FamilyRules::roundUp(offset, alignment);
        // Also checked for a class without devices, which otherwise uses no memory.
        requireWithin(c.deviceMemory, "a device of class " + c.source->name);
        for (const std::string& label : c.source->devices) {
            // Moves `next` only when the class before left it unaligned: within a class
            // deviceMemory is already a multiple of the alignment.
            if (rules_.isModbus()) next = FamilyRules::roundUp(next, alignment);
            c.devices.push_back({label, next});
            next = rules_.isModbus() ? next + c.deviceMemory : next + 1;
            if (rules_.isModbus()) requireWithin(next, "the controller's devices");
            usedMemory_ += c.deviceMemory;
        }
    }
    if (!rules_.isModbus() && next - 1 > 65535)
        throw std::runtime_error(layout_.source() + ": more devices than S7 data block numbers");
}

// The exact bytes the checksum covers, from the opening bracket of the mapping to its closing one.
// A change of spacing or attribute order here changes the checksum of every file.
std::string ParamFileWriter::mappingText() const {
    std::ostringstream out;
    out << "<VEXLOR-Mapping" << attribute("domain", layout_.domain)
        << attribute("plc-brand", layout_.brand) << attribute("plc-system", layout_.system)
        << attribute("protocol", layout_.mode) << attribute("plc-model", layout_.model)
        << attribute("address", std::to_string(layout_.baseAddress))
        << attribute("used-mem", std::to_string(usedMemory_) + " bytes") << ">\n";
    for (const PlacedClass& c : classes_) {
        out << "    <VEXLOR-Class" << attribute("name", c.source->name) << ">\n";
        for (const PlacedBlock& block : c.blocks) {
            out << "      <Block" << attribute("name", block.source->name)
                << attribute("mode", block.source->mode) << attribute("size", block.size)
                << attribute("mem-size", block.memSize) << attribute("address", block.address)
                << ">\n";
            for (const PlacedRegister& r : block.registers) {
                out << "        <Register" << attribute("name", r.source->name)
                    << attribute("format", r.source->format)
                    << attribute("array-dim1", r.source->dim1)
                    << attribute("array-dim2", r.source->dim2);
                // Only strings carry a length; other formats get no such attribute.
                if (r.source->format == "string")
                    out << attribute("string-len", r.source->stringLength);
                out << attribute("size", r.placement.size)
                    << attribute("mem-size", r.placement.memSize) << attribute("address", r.address)
                    << attribute("synchro", r.source->synchro) << "/>\n";
            }
            out << "      </Block>\n";
        }
        for (const PlacedDevice& device : c.devices)
            out << "      <Instance" << attribute("label", device.label)
                << attribute("address", device.address) << "/>\n";
        out << "    </VEXLOR-Class>\n";
    }
    out << "  </VEXLOR-Mapping>";
    return out.str();
}

// Owner, date and tool version stand outside the mapping, so the same layout keeps its checksum
// whatever the day.
std::string ParamFileWriter::text(const std::string& date) const {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<VEXLOR-Param" << attribute("vexlor-version", toolVersion_) << ">\n"
        << "  <Mapping-Info>\n"
        << "    <Owner" << attribute("user-login", layout_.owner) << "/>\n"
        << "    <Generation" << attribute("date", layout_.date.empty() ? date : layout_.date)
        << "/>\n"
        << "    <Deployment" << attribute("checksum", checksum_) << "/>\n"
        << "  </Mapping-Info>\n"
        << "  " << mappingText() << "\n"
        << "</VEXLOR-Param>\n";
    return out.str();
}

uint32_t ParamFileWriter::crc32(const std::string& bytes) noexcept {
    // The library's own function, so that there is no second version of the checksum to keep in
    // step.
    return Vexlor::ParamModel::crc32(bytes);
}

}  // namespace VexlorCli
