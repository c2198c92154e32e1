#ifndef VEXLOR_TOOLS_VEXLOR_PARAMCHECKER_H
#define VEXLOR_TOOLS_VEXLOR_PARAMCHECKER_H

#include <vexlor/interface/equipment/ParamRanges.h>
#include <vexlor/interface/utility/ElementXML.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CheckFinding.h"

namespace VexlorCli {

// Walks the element tree of a parameter file once and finds every fault it can see
// without building the controller: missing and malformed attributes, unknown words,
// numbers out of range, registers beyond their block or overlapping, duplicate names,
// addresses the family cannot use.
class ParamChecker {
public:
    explicit ParamChecker(const Vexlor::ElementXML& root);

    const std::vector<CheckFinding>& findings() const noexcept { return findings_; }
    // The line of a register's element, by "class/block/register".
    long registerLine(const std::string& className, const std::string& blockName,
                      const std::string& registerName) const;

private:
    struct Area {
        uint64_t address;
        uint64_t memSize;
        const Vexlor::ElementXML* element;  // its name attribute names the register
    };

    void checkHeader(const Vexlor::ElementXML& root);
    void checkMapping(const Vexlor::ElementXML& mapping);
    void checkClass(const Vexlor::ElementXML& classNode);
    void checkInstance(const Vexlor::ElementXML& instance, const std::string& path,
                       const std::vector<const Vexlor::ElementXML*>& blocks);
    void checkBlock(const Vexlor::ElementXML& block, const std::string& className,
                    std::unordered_map<std::string, std::string>& registerBlocks);
    std::optional<Area> checkRegister(const Vexlor::ElementXML& reg, const std::string& path);
    void checkRegisterName(const Vexlor::ElementXML& reg, const std::string& path,
                           const std::string& blockName,
                           std::unordered_map<std::string, long>& blockNames,
                           std::unordered_map<std::string, std::string>& registerBlocks);
    void checkOverlaps(std::vector<Area>& areas, const std::string& path);

    std::optional<std::string> attribute(const Vexlor::ElementXML& element, const std::string& path,
                                         const char* name);
    std::optional<uint64_t> number(const Vexlor::ElementXML& element, const std::string& path,
                                   const char* name, Vexlor::ParamRanges::Range range);
    // Whether `which` takes the attribute's word; an unknown one is an error listing
    // the accepted words.
    template <typename Which>
    bool word(const Vexlor::ElementXML& element, const std::string& path, const char* name,
              Which which, const char* accepted);

    void error(const Vexlor::ElementXML& element, const std::string& path,
               const std::string& message);
    void warning(const Vexlor::ElementXML& element, const std::string& path,
                 const std::string& message);

    std::vector<CheckFinding> findings_;
    std::unordered_map<std::string, long> registerLines_;
    std::unordered_map<std::string, long> classLines_;
    std::unordered_map<std::string, std::string> deviceClasses_;
    bool s7_ = false;
    bool modbus_ = false;
    bool blockMode_ = true;
};

}  // namespace VexlorCli

#endif
