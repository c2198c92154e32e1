/*
 * Wraps a socket number as a value that can be moved but not copied: destruction and move
 * assignment both close through reset(), while release() gives the number up unclosed.
 */
#ifndef VEXLOR_PROTOCOL_CORE_SOCKETDESCRIPTOR_H
#define VEXLOR_PROTOCOL_CORE_SOCKETDESCRIPTOR_H

namespace Vexlor {

// Owns one descriptor and closes it once; move-only.
class SocketDescriptor {
public:
    SocketDescriptor() noexcept = default;
    explicit SocketDescriptor(int fd) noexcept : fd_(fd) {}
    ~SocketDescriptor() { reset(); }
    // The source is left at -1, so its destructor closes nothing.
    SocketDescriptor(SocketDescriptor&& other) noexcept : fd_(other.release()) {}
    SocketDescriptor& operator=(SocketDescriptor&& other) noexcept;
    SocketDescriptor(const SocketDescriptor&) = delete;
    SocketDescriptor& operator=(const SocketDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

}  // namespace Vexlor

#endif
