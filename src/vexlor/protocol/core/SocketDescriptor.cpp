#include <unistd.h>
#include <vexlor/protocol/core/SocketDescriptor.h>

namespace Vexlor {

SocketDescriptor& SocketDescriptor::operator=(SocketDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int SocketDescriptor::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void SocketDescriptor::reset(int fd) noexcept {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way, and a
    // second close could hit a number another thread has just been given.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace Vexlor
