/*
 * Walks the element tree of a parameter file and collects errors and warnings instead of stopping
 * at the first one. The constructor does the whole walk: header, mapping, then class by class,
 * with the blocks of a class before its devices. The helpers attribute, number and word report a
 * problem themselves and return an empty or false result, so callers go on with whatever is
 * readable. checkMapping has to set modbus_, s7_ and blockMode_ before it visits the classes,
 * because address ranges and even-address rules depend on them. Register lines noted on the way
 * answer registerLine afterwards.
 */
#include <vexlor/interface/core/ParamChecker.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Block.h>
#include <vexlor/interface/equipment/FamilyRules.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/utility/StringUtilities.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>

namespace Vexlor {

namespace {

// The words each keyword attribute takes, in any letter case, for the messages.
const char* const protocolWords = "block_mode, device_mode";
// These lists only appear in messages. What is accepted is decided by the functions passed to
// word, so the two must be kept in step by hand.
const char* const modeWords = "read-only, write-only, read-write";
const char* const formatWords =
    "int8, uint8, int16, uint16, int32, uint32, int64, uint64, float32, float64, date, "
    "string (also byte, char, int, word, dint, dword, real, dt)";
const char* const synchroWords = "master, slave, none";

std::string lowered(std::string text) {
    StringUtilities::toLower(text);
    return text;
}

// An empty path adds no leading comma, so top-level findings can use it too.
std::string joined(const std::string& path, const std::string& part) {
    return path.empty() ? part : path + ", " + part;
}

// The end is inclusive: address 4 with a memSize of 2 gives "4..5". A memSize of 0 would put the
// end before the start, which is why checkRegister yields no area for it.
std::string bytes(uint64_t address, uint64_t memSize) {
    return std::to_string(address) + ".." + std::to_string(address + memSize - 1);
}

// An attribute that reads as a number, for checks of other elements (its own element
// reports it otherwise).
bool decimalOf(const ElementXML& element, const char* name, uint64_t& value) {
    return element.hasAttribute(name) &&
           StringUtilities::readDecimal(element.getAttribute(name), value);
}

// Keeps document order, so front() is the first such element in the file.
std::vector<const ElementXML*> childrenNamed(const ElementXML& parent, const char* name) {
    std::vector<const ElementXML*> children;
    for (const auto& child : parent.childList_)
        if (child->name_ == name) children.push_back(child.get());
    return children;
}

}  // namespace

ParamChecker::ParamChecker(const ElementXML& root) {
    // Under another root the remaining checks would only add follow-up errors, so this one is
    // reported alone.
    if (root.name_ != "VEXLOR-Param") {
        error(root, "", "the root element is " + root.name_ + ", not VEXLOR-Param");
        return;
    }
    checkHeader(root);
    // Only the first mapping is checked; further ones are neither read nor reported.
    const std::vector<const ElementXML*> mappings = childrenNamed(root, "VEXLOR-Mapping");
    if (mappings.empty())
        error(root, "", "no VEXLOR-Mapping element");
    else
        checkMapping(*mappings.front());
}

long ParamChecker::registerLine(const std::string& className, const std::string& blockName,
                                const std::string& registerName) const {
    // The key must be built exactly as checkBlock builds it. For a repeated name the line is that
    // of the first register, since emplace keeps the earlier entry, and an unknown name gives 0.
    const auto found = registerLines_.find(className + "/" + blockName + "/" + registerName);
    return found != registerLines_.end() ? found->second : 0;
}

void ParamChecker::checkHeader(const ElementXML& root) {
    attribute(root, "", "vexlor-version");
    const std::vector<const ElementXML*> infos = childrenNamed(root, "Mapping-Info");
    if (infos.empty()) {
        error(root, "", "no Mapping-Info element");
        return;
    }
    // The first of each counts, as the library reads them.
    const struct {
        const char* element;
        const char* attribute;
    } wanted[] = {{"Owner", "user-login"}, {"Generation", "date"}, {"Deployment", "checksum"}};
    for (const auto& want : wanted) {
        // The search runs over all Mapping-Info elements, so an Owner in the first and a
        // Deployment in the second are both found.
        const ElementXML* found = nullptr;
        for (const ElementXML* info : infos) {
            const std::vector<const ElementXML*> children = childrenNamed(*info, want.element);
            if (!children.empty()) {
                found = children.front();
                break;
            }
        }
        if (found == nullptr) {
            // There is no element to point at, so the error takes the line of the first
            // Mapping-Info.
            error(*infos.front(), "Mapping-Info", std::string("no ") + want.element + " element");
            continue;
        }
        const std::string path = std::string("Mapping-Info, ") + want.element;
        // The conversion to std::string makes this a comparison of text; two char pointers would
        // be compared by address.
        if (want.element == std::string("Deployment"))
            number(*found, path, want.attribute, ParamRanges::checksum());
        else
            attribute(*found, path, want.attribute);
    }
}

void ParamChecker::checkMapping(const ElementXML& mapping) {
    const std::string path = "mapping";
    for (const char* name : {"domain", "used-mem"}) attribute(mapping, path, name);
    word(mapping, path, "plc-brand", PLC::whichPLCBrand, FamilyRules::brandWords().c_str());
    word(mapping, path, "plc-model", PLC::whichPLCModel, FamilyRules::modelWords().c_str());
    word(mapping, path, "protocol", PLC::whichProtocolMode, protocolWords);
    // whichProtocolType is called only for a word that was accepted. Otherwise modbus_ keeps its
    // initial value and the walk goes on with that.
    if (word(mapping, path, "plc-system", PLC::whichPLCSystem, FamilyRules::systemWords().c_str()))
        modbus_ = PLC::whichProtocolType(mapping.getAttribute("plc-system")) == MBProtocol;
    // Neither flag waits for a valid word: an unknown brand counts as not Siemens, and any
    // protocol text other than device_mode counts as block mode. The unknown word itself was
    // reported above.
    if (mapping.hasAttribute("plc-brand"))
        s7_ = lowered(mapping.getAttribute("plc-brand")) == "siemens";
    if (mapping.hasAttribute("protocol"))
        blockMode_ = lowered(mapping.getAttribute("protocol")) != "device_mode";
    // Has to follow the plc-system check, as the permitted range depends on modbus_.
    number(mapping, path, "address", ParamRanges::baseAddress(modbus_));
    for (const auto& classNode : mapping.childList_) {
        if (classNode->name_ != "VEXLOR-Class") {
            error(*classNode, path, "the element " + classNode->name_ + " is not a VEXLOR-Class");
            continue;
        }
        checkClass(*classNode);
    }
}

void ParamChecker::checkClass(const ElementXML& classNode) {
    // A class without a name is still checked in full; its findings then carry "?" in the path.
    const std::optional<std::string> name = attribute(classNode, "", "name");
    const std::string path = "class " + name.value_or("?");
    if (name) {
        if (name->find('\'') != std::string::npos)
            error(classNode, path, "a class name must not hold a single quote");
        // emplace does not replace an entry, so a third class of the same name is also reported
        // against the line of the first.
        const auto earlier = classLines_.emplace(*name, classNode.line_);
        if (!earlier.second)
            warning(
                classNode, path,
                "a second class of this name (line " + std::to_string(earlier.first->second) + ")");
    }
    const std::vector<const ElementXML*> blocks = childrenNamed(classNode, "Block");
    const std::vector<const ElementXML*> instances = childrenNamed(classNode, "Instance");
    if (blocks.empty()) error(classNode, path, "no Block element");
    if (instances.empty()) error(classNode, path, "no Instance element");
    for (const auto& child : classNode.childList_)
        if (child->name_ != "Block" && child->name_ != "Instance")
            warning(*child, path, "the element " + child->name_ + " is ignored");

    // Both maps start empty for each class, so equal block or register names in different classes
    // do not clash.
    std::unordered_map<std::string, long> blockLines;
    std::unordered_map<std::string, std::string> registerBlocks;  // name: its first block
    for (const ElementXML* block : blocks) {
        // Tests for the name without reporting its absence, because checkBlock reports that and
        // would make it a double error.
        if (block->hasAttribute("name")) {
            const auto earlier = blockLines.emplace(block->getAttribute("name"), block->line_);
            if (!earlier.second)
                warning(*block, joined(path, "block " + earlier.first->first),
                        "a second block of this name in the class (line " +
                            std::to_string(earlier.first->second) + ")");
        }
        checkBlock(*block, name.value_or("?"), registerBlocks);
    }
    for (const ElementXML* instance : instances) checkInstance(*instance, path, blocks);
}

void ParamChecker::checkInstance(const ElementXML& instance, const std::string& classPath,
                                 const std::vector<const ElementXML*>& blocks) {
    const std::optional<std::string> label = attribute(instance, classPath, "label");
    const std::string path = joined(classPath, "device " + label.value_or("?"));
    const std::optional<uint64_t> address =
        number(instance, path, "address", ParamRanges::deviceAddress());
    if (label) {
        // This map is shared by all classes, so a label used in two classes is found as well; the
        // warning names the class that had it first.
        const auto earlier = deviceClasses_.emplace(*label, classPath);
        if (!earlier.second)
            warning(instance, path,
                    "a second device of this label (" + earlier.first->second +
                        "): the controller reaches only the first");
    }
    if (!modbus_ || !address) return;
    // Modbus moves 16-bit registers: a transfer must begin at an even byte address.
    for (const ElementXML* block : blocks) {
        // Numbers that do not read are skipped quietly here, as checkBlock has already reported
        // them for the block.
        uint64_t blockAddress = 0;
        uint64_t memSize = 0;
        if (!decimalOf(*block, "address", blockAddress) || !decimalOf(*block, "mem-size", memSize))
            continue;
        // In block mode the copies lie back to back: a block at 10 with a mem-size of 3 puts
        // device 1 at 10 + 3 * 1 = 13. In device mode the block address is an offset within the
        // device area: device 7 and block 4 give 11. Both starts are odd.
        const uint64_t start =
            blockMode_ ? blockAddress + memSize * *address : *address + blockAddress;
        // An odd block address in block mode already has its warning from checkBlock, so it is not
        // repeated per device. Device mode gets no such warning there, so every odd start counts
        // here.
        if (start % 2 != 0 && (!blockMode_ || blockAddress % 2 == 0))
            warning(instance, path,
                    "its copy of block " + block->getAttribute("name") +
                        " begins at the odd byte "
                        "address " +
                        std::to_string(start) + ", which Modbus cannot transfer");
    }
}

void ParamChecker::checkBlock(const ElementXML& block, const std::string& className,
                              std::unordered_map<std::string, std::string>& registerBlocks) {
    const std::optional<std::string> name = attribute(block, "class " + className, "name");
    const std::string blockName = name.value_or("?");
    const std::string path = "class " + className + ", block " + blockName;
    word(
        block, path, "mode", [](const std::string& text) { return Block::whichAccessType(text); },
        modeWords);
    number(block, path, "size", ParamRanges::extent());
    const std::optional<uint64_t> memSize = number(block, path, "mem-size", ParamRanges::extent());
    // The permitted range depends on both flags, so they must be settled before any block is
    // visited.
    const std::optional<uint64_t> address =
        number(block, path, "address", ParamRanges::blockAddress(s7_ && blockMode_));
    // Left to checkInstance in device mode, where the start depends on the device address too.
    if (modbus_ && blockMode_ && address && *address % 2 != 0)
        warning(block, path,
                "the odd byte address " + std::to_string(*address) +
                    ": Modbus transfers begin at an even byte address");

    std::vector<Area> areas;
    areas.reserve(block.childList_.size());
    std::unordered_map<std::string, long> names;
    for (const auto& reg : block.childList_) {
        const std::optional<std::string> regName =
            reg->hasAttribute("name") ? std::optional<std::string>(reg->getAttribute("name"))
                                      : std::nullopt;
        const std::string regPath = joined(path, "register " + regName.value_or("?"));
        if (reg->name_ != "Register") {
            error(*reg, path, "the element " + reg->name_ + " is not a Register");
            continue;
        }
        if (regName) {
            // Filled even when the register has other errors, so later checks can still find its
            // line. The "?" of a nameless block becomes part of the key.
            registerLines_.emplace(className + "/" + blockName + "/" + *regName, reg->line_);
            checkRegisterName(*reg, regPath, blockName, names, registerBlocks);
        }
        const std::optional<Area> area = checkRegister(*reg, regPath);
        if (!area) continue;
        // Tested without adding address and size, so the sum cannot overflow, and the first
        // comparison keeps the subtraction from wrapping. With a block mem-size of 10, a register
        // of 4 bytes may start at 6 (6..9), but one at 8 (8..11) is an error.
        if (memSize && (area->memSize > *memSize || area->address > *memSize - area->memSize))
            error(*reg, regPath,
                  "bytes " + bytes(area->address, area->memSize) +
                      " end beyond the block's mem-size " + std::to_string(*memSize));
        // A register that runs beyond the block still takes part in the overlap check.
        areas.push_back(*area);
    }
    checkOverlaps(areas, path);
}

// A name twice in a block, or in two blocks of a class: a device finds its registers by
// name, the first one only.
void ParamChecker::checkRegisterName(const ElementXML& reg, const std::string& path,
                                     const std::string& blockName,
                                     std::unordered_map<std::string, long>& blockNames,
                                     std::unordered_map<std::string, std::string>& registerBlocks) {
    const std::string name = reg.getAttribute("name");
    const auto twin = blockNames.emplace(name, reg.line_);
    // The class-wide map already holds this name from its first use in the block, so going on
    // could only repeat the complaint.
    if (!twin.second) {
        warning(reg, path,
                "a second register of this name in the block (line " +
                    std::to_string(twin.first->second) + ")");
        return;
    }
    const auto other = registerBlocks.emplace(name, blockName);
    // The names are compared because two blocks of a class may share one name. That repetition is
    // reported for the blocks in checkClass, not again for each register.
    if (!other.second && other.first->second != blockName)
        warning(reg, path,
                "also a register of block " + other.first->second +
                    ": a device's getRegister finds only the first");
}

std::optional<ParamChecker::Area> ParamChecker::checkRegister(const ElementXML& reg,
                                                              const std::string& path) {
    // The result is kept because whichFormatType throws on an unknown word; the call below is made
    // only after the word was accepted here.
    const bool format = word(reg, path, "format", Register::whichFormatType, formatWords);
    word(reg, path, "synchro", Service::whichSynchroType, synchroWords);
    for (const char* dim : {"array-dim1", "array-dim2"})
        number(reg, path, dim, ParamRanges::dimension());
    number(reg, path, "size", ParamRanges::extent());
    // Only the String format needs a string-len; for the others the attribute is not looked at.
    if (format && Register::whichFormatType(reg.getAttribute("format")) == String)
        number(reg, path, "string-len", ParamRanges::stringLength(s7_));
    const std::optional<uint64_t> memSize = number(reg, path, "mem-size", ParamRanges::extent());
    const std::optional<uint64_t> address = number(reg, path, "address", ParamRanges::extent());
    // No area without both numbers, since there is no range to compare. A size of 0 covers no
    // byte, and checkOverlaps needs the name for its messages.
    if (!memSize || !address || *memSize == 0 || !reg.hasAttribute("name")) return std::nullopt;
    return Area{*address, *memSize, &reg};
}

void ParamChecker::checkOverlaps(std::vector<Area>& areas, const std::string& path) {
    // The sort is stable, so of two registers at the same address the one later in the file gets
    // the warning.
    std::stable_sort(areas.begin(), areas.end(),
                     [](const Area& a, const Area& b) { return a.address < b.address; });
    // The register reaching farthest so far: any later one that begins before its end
    // shares bytes with it.
    const Area* farthest = nullptr;
    // Comparing with the direct predecessor would miss overlaps: with A at 0..9, B at 2..3 and C
    // at 5..6, C is clear of B but lies inside A. B ends before A does, so A stays the farthest
    // and C is reported against it. A register that starts at 10 only touches A and passes. A
    // register gets at most one warning, however many others it overlaps.
    for (const Area& area : areas) {
        if (farthest != nullptr && area.address < farthest->address + farthest->memSize)
            warning(*area.element, joined(path, "register " + area.element->getAttribute("name")),
                    "bytes " + bytes(area.address, area.memSize) + " overlap register " +
                        farthest->element->getAttribute("name") + " at " +
                        bytes(farthest->address, farthest->memSize));
        // The pointer refers into the vector, which must not grow or be reordered during this
        // loop.
        if (farthest == nullptr ||
            area.address + area.memSize > farthest->address + farthest->memSize)
            farthest = &area;
    }
}

std::optional<std::string> ParamChecker::attribute(const ElementXML& element,
                                                   const std::string& path, const char* name) {
    // Only presence is checked; the text is returned as it stands, for the caller to judge.
    if (element.hasAttribute(name)) return element.getAttribute(name);
    error(element, path, std::string("missing attribute ") + name + " of " + element.name_);
    return std::nullopt;
}

std::optional<uint64_t> ParamChecker::number(const ElementXML& element, const std::string& path,
                                             const char* name, ParamRanges::Range range) {
    // A missing attribute is reported by this call, so an empty result has exactly one error
    // behind it, whether the text was absent or unusable.
    const std::optional<std::string> text = attribute(element, path, name);
    if (!text) return std::nullopt;
    uint64_t value = 0;
    // Both limits belong to the range: for 1 to 8, "8" is accepted and "9" is an error.
    if (StringUtilities::readDecimal(*text, value) && value >= range.min && value <= range.max)
        return value;
    error(element, path,
          std::string("attribute ") + name + " '" + *text + "' is not plain decimal digits from " +
              std::to_string(range.min) + " to " + std::to_string(range.max));
    return std::nullopt;
}

// The result of which is thrown away: a word is accepted if the call does not throw. Only
// VexlorException means an unknown word; any other exception leaves the checker.
template <typename Which>
bool ParamChecker::word(const ElementXML& element, const std::string& path, const char* name,
                        Which which, const char* accepted) {
    const std::optional<std::string> text = attribute(element, path, name);
    if (!text) return false;
    try {
        which(*text);
        return true;
    } catch (const VexlorException&) {
        error(element, path,
              std::string("unknown ") + name + " '" + *text + "'; accepted: " + accepted);
        return false;
    }
}

void ParamChecker::error(const ElementXML& element, const std::string& path,
                         const std::string& message) {
    // Recording does not interrupt the walk. Findings stay in the order in which they were met,
    // which can differ from line order, because the blocks of a class are checked before its
    // devices.
    findings_.push_back({ParamFinding::Error, element.line_, 0, path, message});
}

void ParamChecker::warning(const ElementXML& element, const std::string& path,
                           const std::string& message) {
    findings_.push_back({ParamFinding::Warning, element.line_, 0, path, message});
}

}  // namespace Vexlor
