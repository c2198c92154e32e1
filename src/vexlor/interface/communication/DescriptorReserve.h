#ifndef VEXLOR_INTERFACE_COMMUNICATION_DESCRIPTORRESERVE_H
#define VEXLOR_INTERFACE_COMMUNICATION_DESCRIPTORRESERVE_H

namespace Vexlor {

// Keeps one descriptor number below FD_SETSIZE for a socket that Snap7 creates. Snap7's
// client waits on its socket with select(), whose fd_set holds only the numbers below
// FD_SETSIZE: with a higher one Snap7 writes past the set on its stack. While the channel
// is closed the number is held by a placeholder; it is handed over just before Snap7
// makes its socket, which takes the lowest free number, and taken back after Snap7 has
// closed the socket. Not locked: the owner calls it under its connection lock.
class DescriptorReserve {
public:
    DescriptorReserve() noexcept;
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Call just before Snap7 creates its socket: true when that socket gets a number below
    // FD_SETSIZE, false when none is free (the socket must then not be made).
    bool handOver() noexcept;
    // Call once Snap7 has closed its socket.
    void takeBack() noexcept;

    // The number the process would give its next descriptor; FD_SETSIZE or more when none
    // below is free.
    static int lowestFree() noexcept;

private:
    int placeholder_ = -1;
    bool handedOver_ = false;
};

}  // namespace Vexlor

#endif
