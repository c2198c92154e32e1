#ifndef VEXLOR_INTERFACE_CORE_CONNECTCHECK_H
#define VEXLOR_INTERFACE_CORE_CONNECTCHECK_H

#include <vexlor/interface/core/ParamModel.h>

#include <string>
#include <vector>

namespace Vexlor {

class ElementXML;
class ParamChecker;
class PLC;

// What a sound file makes a connect do that its author may not expect: a checksum
// that is not the CRC-32 `vexlor new` computes from the mapping, and a header device
// whose `_checksum` the checksum comparison cannot read (none, not a scalar uint32, in
// a block that cannot be received). Warnings, as the library builds such a file.
class ConnectCheck {
public:
    // text: the file as read; root: its element tree; plc: the controller built from it.
    static std::vector<ParamFinding> findings(const std::string& text, const ElementXML& root,
                                              const PLC& plc, const ParamChecker& checker);

private:
    static void checkChecksum(const std::string& text, const ElementXML& root, const PLC& plc,
                              std::vector<ParamFinding>& found);
    static void checkHeader(const ElementXML& root, const PLC& plc, const ParamChecker& checker,
                            std::vector<ParamFinding>& found);
};

}  // namespace Vexlor

#endif
