#ifndef VEXLOR_TESTS_PLCSIM_CHILDPROCESS_H
#define VEXLOR_TESTS_PLCSIM_CHILDPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace plcsim_test {

// A command run for a test, its standard output and error caught. Every wait has
// a deadline; a child still running at destruction is killed.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output without its line end; empty after the timeout.
    std::string readLine(std::chrono::milliseconds timeout);
    void sendSignal(int signal) const;
    // Its standard input: a pipe that stays open until closed or the child is gone.
    bool writeInput(const std::string& text);
    void closeInput();
    // The exit status, 128 + signal for a killed child, -1 after the timeout.
    int wait(std::chrono::milliseconds timeout);

    const std::string& output() const noexcept { return out_; }
    const std::string& errors() const noexcept { return err_; }

private:
    using Clock = std::chrono::steady_clock;

    // Reads what the pipes give until the deadline; false once both are at their end.
    bool pump(Clock::time_point deadline);

    pid_t pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string out_;
    std::string err_;
    size_t lineStart_ = 0;
};

}  // namespace plcsim_test

#endif
