/*
 * Runs a command with its three standard streams on pipes, so that a test can feed it, read its
 * answers and get its exit status under a deadline. pump is the one place that reads: it moves
 * what the two output pipes hold into out_ and err_, and readLine and wait call it repeatedly
 * until they have what they need. wait drains the pipes before it asks for the exit status, so a
 * child with much to say is not held up by a full pipe.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace plcsim_test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec keeps the parent's ends out of the child; the copies that dup2 makes on
    // descriptors 0 to 2 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int result = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    // The parent drops the child's ends next: while it still held out[1] or err[1] itself, pump
    // would never see the end of that stream.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    inFd_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
    if (result != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot run " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeInput();
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool ChildProcess::writeInput(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(inFd_, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ChildProcess::closeInput() {
    if (inFd_ >= 0) ::close(inFd_);
    inFd_ = -1;
}

bool ChildProcess::pump(Clock::time_point deadline) {
    // poll skips a negative descriptor, so a stream already closed can keep its place in the
    // array.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (outFd_ < 0 && errFd_ < 0) return false;
    // Silence until the deadline is not the end of the streams: true leaves it to the callers to
    // check their deadline.
    if (left <= 0 || poll(fds, 2, static_cast<int>(left)) <= 0) return true;
    int* fd[2] = {&outFd_, &errFd_};
    std::string* text[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (*fd[i] < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(*fd[i], buffer, sizeof(buffer));
        if (got > 0) {
            text[i]->append(buffer, static_cast<size_t>(got));
        } else {
            ::close(*fd[i]);
            *fd[i] = -1;
        }
    }
    return true;
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // out_ keeps the whole output for output(), so lineStart_ marks the next unread line:
        // after "ab\n" it is 3.
        const size_t end = out_.find('\n', lineStart_);
        if (end != std::string::npos) {
            std::string line = out_.substr(lineStart_, end - lineStart_);
            lineStart_ = end + 1;
            return line;
        }
        if (Clock::now() >= deadline || !pump(deadline)) return "";
    }
}

void ChildProcess::sendSignal(int signal) const {
    if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && pump(deadline)) {
    }
    // exited_ remembers that the child was reaped: a later call returns the stored status, and no
    // signal goes to a pid that may by then name another process.
    while (!exited_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (Clock::now() >= deadline) {
            return -1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status_;
}

}  // namespace plcsim_test
