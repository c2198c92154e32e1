/*
 * Adds test host names by copying the current /etc/hosts with extra lines into a temporary file
 * and bind-mounting that file over the original; the destructor undoes the mount, then removes the
 * file.
 */
#include "ExtraHosts.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vexlor_test {

ExtraHosts::ExtraHosts(int count) {
    std::ostringstream text;
    text << std::ifstream("/etc/hosts").rdbuf();
    for (int i = 1; i <= count; ++i) text << address(i) << "\t" << name(i) << "\n";
    char path[] = "/tmp/vexlor-fault-hosts-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    close(fd);
    path_ = path;
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // mount.
    std::ofstream(path_) << text.str();
    mounted_ = mount(path_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    if (!mounted_) error_ = std::strerror(errno);
}

ExtraHosts::~ExtraHosts() {
    if (mounted_) umount2("/etc/hosts", 0);
    if (!path_.empty()) unlink(path_.c_str());
}

std::string ExtraHosts::address(int i) {
    return "127.0." + std::to_string(1 + (i - 1) / 250) + "." + std::to_string(1 + (i - 1) % 250);
}

}  // namespace vexlor_test
