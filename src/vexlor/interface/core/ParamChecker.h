#ifndef VEXLOR_INTERFACE_CORE_PARAMCHECKER_H
#define VEXLOR_INTERFACE_CORE_PARAMCHECKER_H

#include <vexlor/interface/core/ParamModel.h>
#include <vexlor/interface/equipment/ParamRanges.h>
#include <vexlor/interface/utility/ElementXML.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vexlor {

// Walks the element tree of a parameter file once and finds every fault it can see
// without building the controller: missing and malformed attributes, unknown words,
// numbers out of range, registers beyond their block or overlapping, duplicate names,
// addresses the family cannot use.
class ParamChecker {
public:
    explicit ParamChecker(const ElementXML& root);

    const std::vector<ParamFinding>& findings() const noexcept { return findings_; }
    // The line of a register's element, by "class/block/register".
    long registerLine(const std::string& className, const std::string& blockName,
                      const std::string& registerName) const;

private:
    struct Area {
        uint64_t address;
        uint64_t memSize;
        const ElementXML* element;  // its name attribute names the register
    };

    void checkHeader(const ElementXML& root);
    void checkMapping(const ElementXML& mapping);
    void checkClass(const ElementXML& classNode);
    void checkInstance(const ElementXML& instance, const std::string& path,
                       const std::vector<const ElementXML*>& blocks);
    void checkBlock(const ElementXML& block, const std::string& className,
                    std::unordered_map<std::string, std::string>& registerBlocks);
    std::optional<Area> checkRegister(const ElementXML& reg, const std::string& path);
    void checkRegisterName(const ElementXML& reg, const std::string& path,
                           const std::string& blockName,
                           std::unordered_map<std::string, long>& blockNames,
                           std::unordered_map<std::string, std::string>& registerBlocks);
    void checkOverlaps(std::vector<Area>& areas, const std::string& path);

    std::optional<std::string> attribute(const ElementXML& element, const std::string& path,
                                         const char* name);
    std::optional<uint64_t> number(const ElementXML& element, const std::string& path,
                                   const char* name, ParamRanges::Range range);
    // Whether `which` takes the attribute's word; an unknown one is an error listing
    // the accepted words.
    template <typename Which>
    bool word(const ElementXML& element, const std::string& path, const char* name, Which which,
              const char* accepted);

    void error(const ElementXML& element, const std::string& path, const std::string& message);
    void warning(const ElementXML& element, const std::string& path, const std::string& message);

    std::vector<ParamFinding> findings_;
    std::unordered_map<std::string, long> registerLines_;
    std::unordered_map<std::string, long> classLines_;
    std::unordered_map<std::string, std::string> deviceClasses_;
    bool s7_ = false;
    bool modbus_ = false;
    bool blockMode_ = true;
};

}  // namespace Vexlor

#endif
