#ifndef VEXLOR_TESTS_SOAK_FARMPROCESS_H
#define VEXLOR_TESTS_SOAK_FARMPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace vexlor_soak {

// One simulator process of the soak, seen from the driver: this program started again
// with --farm for a parameter file and its addresses. Killed with SIGKILL, as a
// controller that loses power; the destructor kills and reaps it.
class FarmProcess {
public:
    FarmProcess(std::string paramFile, std::vector<std::string> addresses);
    ~FarmProcess();
    FarmProcess(const FarmProcess&) = delete;
    FarmProcess& operator=(const FarmProcess&) = delete;

    // Starts the process and waits until every address serves (10 s at most); raises
    // std::runtime_error otherwise.
    void start();
    void kill() noexcept;
    bool isRunning() const noexcept { return pid_ > 0; }

private:
    void waitReady(int readEnd);

    std::string paramFile_;
    std::vector<std::string> addresses_;
    pid_t pid_ = -1;
};

}  // namespace vexlor_soak

#endif
