#ifndef VEXLOR_TESTS_CLI_SCRATCHDIR_H
#define VEXLOR_TESTS_CLI_SCRATCHDIR_H

#include <string>

namespace cli_test {

// A fresh folder under TMPDIR for one test, removed with what it holds.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const noexcept { return path_; }
    // Writes `text` into the folder's file `name` and gives its path.
    std::string write(const std::string& name, const std::string& text) const;
    // The content of a file, empty when it cannot be read.
    static std::string read(const std::string& path);

private:
    std::string path_;
};

}  // namespace cli_test

#endif
