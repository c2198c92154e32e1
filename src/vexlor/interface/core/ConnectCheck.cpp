/*
 * Compares a loaded parameter file with what a checksum-comparing connect needs and returns
 * warnings. The two checks are independent and append to one list, the mapping checksum first and
 * the header device second. The values judged come from the built PLC and the file text, while the
 * element tree and the ParamChecker only supply line numbers. A line of 0 means that the place was
 * not found in the tree.
 */
#include <vexlor/interface/core/ConnectCheck.h>
#include <vexlor/interface/core/ParamChecker.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/utility/ElementXML.h>

namespace Vexlor {

namespace {

const char* const headerLabel = "VexlorHeader";
const char* const checksumName = "_checksum";

// Looks at direct children only and takes the first match. The result points into the tree, so it
// is valid only as long as the tree is.
const ElementXML* childNamed(const ElementXML& parent, const std::string& name) {
    for (const auto& child : parent.childList_)
        if (child->name_ == name) return child.get();
    return nullptr;
}

long lineOf(const ElementXML* element) { return element != nullptr ? element->line_ : 0; }

// The Instance element of the header device.
const ElementXML* headerInstance(const ElementXML& root) {
    const ElementXML* mapping = childNamed(root, "VEXLOR-Mapping");
    if (mapping == nullptr) return nullptr;
    for (const auto& classNode : mapping->childList_)
        for (const auto& child : classNode->childList_)
            if (child->name_ == "Instance" && child->hasAttribute("label") &&
                child->getAttribute("label") == headerLabel)
                return child.get();
    return nullptr;
}

// Null means that no class lists the header label; checkHeader then has nothing to judge and adds
// no warning.
const ClassInfo* headerClass(const PLC& plc) {
    for (const ClassInfo& info : plc.getClassCollection())
        for (const std::string& label : info.deviceLabels)
            if (label == headerLabel) return &info;
    return nullptr;
}

}  // namespace

std::vector<ParamFinding> ConnectCheck::findings(const std::string& text, const ElementXML& root,
                                                 const PLC& plc, const ParamChecker& checker) {
    std::vector<ParamFinding> found;
    checkChecksum(text, root, plc, found);
    checkHeader(root, plc, checker, found);
    return found;
}

// The rule of `vexlor new`: the CRC-32 of the bytes from "<VEXLOR-Mapping" through
// "</VEXLOR-Mapping>" as the file holds them.
void ConnectCheck::checkChecksum(const std::string& text, const ElementXML& root, const PLC& plc,
                                 std::vector<ParamFinding>& found) {
    const std::optional<uint32_t> crc = ParamModel::mappingChecksum(text);
    // A text from which no checksum could be computed is passed over in silence, just like a
    // matching one.
    if (!crc || *crc == plc.getLocalChecksum()) return;
    const ElementXML* info = childNamed(root, "Mapping-Info");
    found.push_back(
        {ParamFinding::Warning, lineOf(info != nullptr ? childNamed(*info, "Deployment") : nullptr),
         0, "Mapping-Info, Deployment",
         "checksum " + std::to_string(plc.getLocalChecksum()) + " is not " + std::to_string(*crc) +
             ", the CRC-32 of the VEXLOR-Mapping element as written (the rule of "
             "vexlor new): the mapping may have changed since it was computed"});
}

void ConnectCheck::checkHeader(const ElementXML& root, const PLC& plc, const ParamChecker& checker,
                               std::vector<ParamFinding>& found) {
    const ClassInfo* info = headerClass(plc);
    if (info == nullptr) return;
    const std::string refused = ": a connect with the checksum comparison is refused";
    // The label was just found in a class of this PLC, which is why the result is used without a
    // null test.
    const Device* header = plc.getDevice(headerLabel);
    const std::string path = "class " + info->name + ", device " + headerLabel;
    // The blanks at both ends make the search match whole names, also at the start and end of the
    // list: " my_checksum b " does not contain " _checksum ".
    const std::string registers = " " + header->getRegisterList() + " ";
    if (registers.find(std::string(" ") + checksumName + " ") == std::string::npos) {
        found.push_back({ParamFinding::Warning, lineOf(headerInstance(root)), 0, path,
                         std::string("no register ") + checksumName + refused});
        // The checks below need the register itself, so they cannot go on without it.
        return;
    }
    const Register* checksum = header->getRegister(checksumName);
    const long line = checker.registerLine(info->name, checksum->getBlockName(), checksumName);
    const std::string where =
        path + ", block " + checksum->getBlockName() + ", register " + checksumName;
    // This test and the next do not exclude each other: a non-scalar register in a write-only
    // block gets both warnings.
    if (checksum->getFormat() != uInt32 || !checksum->isScalar())
        found.push_back({ParamFinding::Warning, line, 0, where,
                         "is " + checksum->getFormatAsString() + " [" +
                             std::to_string(checksum->getDimension1()) + "][" +
                             std::to_string(checksum->getDimension2()) + "], not a scalar uint32" +
                             refused});
    if (!checksum->hasInputAccess())
        found.push_back({ParamFinding::Warning, line, 0, where,
                         "lies in a write-only block, which cannot be received" + refused});
}

}  // namespace Vexlor
