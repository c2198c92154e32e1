/*
 * Starts a simulator as a child process and ties its life to the object. start() forks, the child
 * runs this same program again with its standard output on a pipe, and waitReady() reads that pipe
 * until the child reports. If that fails, the child is killed and the error passed on; kill() also
 * reaps it, so start() can be called again.
 */
#include "FarmProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vexlor_soak {

namespace {

constexpr int readyTimeoutMs = 10000;

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void execFarm(int writeEnd, const std::string& file, const std::string& addresses) {
    // The copy made by dup2 does not inherit close-on-exec, so it survives exec while both pipe
    // ends close.
    dup2(writeEnd, STDOUT_FILENO);
    const char* argv[] = {"vexlor-soak", "--farm",          "--file", file.c_str(),
                          "--addresses", addresses.c_str(), nullptr};
    execv("/proc/self/exe", const_cast<char* const*>(argv));
    // Leaves without running the parent's exit handlers or flushing its copied buffers.
    _exit(127);
}

}  // namespace

FarmProcess::FarmProcess(std::string paramFile, std::vector<std::string> addresses)
    : paramFile_(std::move(paramFile)), addresses_(std::move(addresses)) {}

FarmProcess::~FarmProcess() { kill(); }

void FarmProcess::start() {
    if (isRunning()) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
    const std::string addresses = joined(addresses_);
    const pid_t pid = fork();
    if (pid == 0) execFarm(ends[1], paramFile_, addresses);
    // While the parent held this end, a dead child would not show as end of file.
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    pid_ = pid;
    try {
        waitReady(ends[0]);
    } catch (...) {
        close(ends[0]);
        kill();
        throw;
    }
    close(ends[0]);
}

void FarmProcess::waitReady(int readEnd) {
    pollfd polled{readEnd, POLLIN, 0};
    std::string said;
    char chunk[64];
    // The word may arrive split over several reads, so the text is collected.
    while (said.find("ready") == std::string::npos) {
        const int ready = poll(&polled, 1, readyTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0)
            throw std::runtime_error("simulator of " + addresses_.front() + " did not start");
        const ssize_t got = read(readEnd, chunk, sizeof chunk);
        if (got <= 0) throw std::runtime_error("simulator of " + addresses_.front() + " ended");
        said.append(chunk, static_cast<size_t>(got));
    }
}

void FarmProcess::kill() noexcept {
    if (!isRunning()) return;
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace vexlor_soak
