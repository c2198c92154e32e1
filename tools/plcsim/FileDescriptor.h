/*
 * Passes a descriptor from owner to owner by leaving -1 behind in the source, so the last holder's
 * destructor closes it.
 */
#ifndef VEXLOR_TOOLS_PLCSIM_FILEDESCRIPTOR_H
#define VEXLOR_TOOLS_PLCSIM_FILEDESCRIPTOR_H

#include <unistd.h>

#include <utility>

namespace VexlorSim {

// Sole owner of one socket or pipe end, closed once; -1 owns nothing.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swapping hands the old descriptor to the parameter, which closes it when destroyed;
    // self-move keeps the descriptor.
    FileDescriptor& operator=(FileDescriptor other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace VexlorSim

#endif
