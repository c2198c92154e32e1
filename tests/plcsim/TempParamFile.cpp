/*
 * Puts a parameter document on disk under a fresh name and removes it with the object, so path()
 * can be read for as long as the object lives.
 */
#include "TempParamFile.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace plcsim_test {

TempParamFile::TempParamFile(const std::string& content) {
    std::string pattern = "/tmp/plcsim-test-XXXXXX";
    // mkstemp overwrites the six X characters in place, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    path_ = name.data();
    // The temporary stream closes at the end of this statement, so the text is complete when the
    // constructor returns.
    std::ofstream(path_) << content;
}

TempParamFile::~TempParamFile() { ::unlink(path_.c_str()); }

std::string TempParamFile::text(const std::string& mappingAttributes, const std::string& classes,
                                const std::string& checksum) {
    return "<?xml version=\"1.0\"?>\n<VEXLOR-Param vexlor-version=\"1.0.0\"><Mapping-Info>"
           "<Owner user-login=\"t\"/><Generation date=\"d\"/><Deployment checksum=\"" +
           checksum + "\"/></Mapping-Info><VEXLOR-Mapping domain=\"TEST\" " + mappingAttributes +
           " used-mem=\"0\">" + classes + "</VEXLOR-Mapping></VEXLOR-Param>\n";
}

std::string dataFile(const std::string& name) {
    return std::string(VEXLOR_TEST_DATA_DIR) + "/" + name;
}

}  // namespace plcsim_test
