#ifndef VEXLOR_TOOLS_VEXLOR_WRAPPERCODE_H
#define VEXLOR_TOOLS_VEXLOR_WRAPPERCODE_H

#include <string>
#include <utility>
#include <vector>

namespace VexlorCli {

// The wrapper classes of one deployment as source files: the deploy unit, its
// design, the controller with its devices, the design's device class with a getter
// for every register, the test program and a CMakeLists.txt that builds them against
// the installed library. Every name is checked by the caller
// (CppName) before it gets here.
class WrapperCode {
public:
    struct Block {
        std::string name;
        std::string mode;  // as the file writes it: read-only, write-only, read-write
        std::vector<std::string> registers;
    };
    struct Deployment {
        std::string deployUnit;
        std::string version;
        std::string design;
        std::string host;
        std::string parameterFile;  // the file name the test program opens
        std::vector<std::string> devices;
        std::vector<Block> blocks;
    };
    using File = std::pair<std::string, std::string>;  // name, content

    explicit WrapperCode(Deployment deployment);

    std::vector<File> files() const;

private:
    std::string deployUnitHeader() const;
    std::string deployUnitSource() const;
    std::string designHeader() const;
    std::string designSource() const;
    std::string controllerHeader() const;
    std::string controllerSource() const;
    std::string deviceHeader() const;
    std::string deviceSource() const;
    std::string testProgram() const;
    std::string buildFile() const;

    // Getter names that clash with the base class's members get a suffix.
    static std::vector<std::string> getters(const std::vector<std::string>& names,
                                            const std::vector<std::string>& taken,
                                            const std::string& suffix);
    static std::string comment(const std::string& text, const std::string& indent);

    Deployment d_;
    std::vector<std::string> deviceGetters_;
    std::vector<std::string> registerGetters_;
};

}  // namespace VexlorCli

#endif
