#ifndef VEXLOR_TESTS_PLCSIM_TEMPPARAMFILE_H
#define VEXLOR_TESTS_PLCSIM_TEMPPARAMFILE_H

#include <string>

namespace plcsim_test {

// A parameter file written for one test, removed afterwards.
class TempParamFile {
public:
    explicit TempParamFile(const std::string& content);
    ~TempParamFile();
    TempParamFile(const TempParamFile&) = delete;
    TempParamFile& operator=(const TempParamFile&) = delete;

    const std::string& path() const noexcept { return path_; }

    // A whole file around the given VEXLOR-Mapping attributes and classes.
    static std::string text(const std::string& mappingAttributes, const std::string& classes,
                            const std::string& checksum = "42");

private:
    std::string path_;
};

// Path of a file in tests/data.
std::string dataFile(const std::string& name);

}  // namespace plcsim_test

#endif
