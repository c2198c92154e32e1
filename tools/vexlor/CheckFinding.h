#ifndef VEXLOR_TOOLS_VEXLOR_CHECKFINDING_H
#define VEXLOR_TOOLS_VEXLOR_CHECKFINDING_H

#include <string>

namespace VexlorCli {

// One thing `check` found in a parameter file. An error is what the library refuses
// when it builds the controller (or XML, or the schema, refuses); a warning is a fault
// that the library lets through.
struct CheckFinding {
    enum Severity { Error, Warning };

    Severity severity;
    long line;         // 0: the file as a whole
    long column;       // 0: not known
    std::string path;  // "class Pump, block Status, register speed"; empty for the file
    std::string message;
};

}  // namespace VexlorCli

#endif
