#ifndef VEXLOR_TOOLS_VEXLOR_FILECHECK_H
#define VEXLOR_TOOLS_VEXLOR_FILECHECK_H

#include <vexlor/interface/utility/XMLParser.h>
#include <vexlor/vexlor.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CheckFinding.h"

namespace VexlorCli {

class ParamChecker;
class Session;

// Everything `check` does to one parameter text: XML, the XML Schema, the walk of the
// element tree, then, when those found no error, the controller built as a client
// builds it, whose refusal and whose strings are findings too.
class FileCheck {
public:
    struct Counts {
        size_t classes = 0;
        size_t devices = 0;
        size_t blocks = 0;
        size_t registers = 0;  // register elements of the file, one per block entry
    };
    struct Result {
        std::vector<CheckFinding> findings;  // in the order of their lines
        std::optional<Counts> counts;        // the controller was built
        std::string protocolType;
        std::string protocolMode;
        size_t errors() const noexcept;
        size_t warnings() const noexcept;
    };

    // `schemaFile` empty: the schema is not checked (a warning says so).
    FileCheck(Session& session, std::string schemaFile);

    // `text` is the content of `file`, which is built for the last step ("-": standard
    // input, built from a private copy).
    Result run(const std::string& file, const std::string& text);

    // The installed schema (PREFIX/share/vexlor/ next to the tool's PREFIX/bin/), else
    // the source tree's for a build tree; empty when neither exists.
    static std::string findSchema();

private:
    void addViolations(const std::vector<Vexlor::XMLFailure>& violations, Result& result) const;
    void build(const std::string& file, const std::string& text,
               std::shared_ptr<const Vexlor::ElementXML> root, const ParamChecker& checker,
               Result& result);

    Session& session_;
    std::string schemaFile_;
};

}  // namespace VexlorCli

#endif
