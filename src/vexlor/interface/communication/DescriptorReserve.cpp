#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>
#include <vexlor/interface/communication/DescriptorReserve.h>

namespace Vexlor {

namespace {

// A new descriptor takes the lowest free number.
int openPlaceholder() noexcept { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

DescriptorReserve::DescriptorReserve() noexcept { takeBack(); }

DescriptorReserve::~DescriptorReserve() {
    if (placeholder_ >= 0) ::close(placeholder_);
}

bool DescriptorReserve::handOver() noexcept {
    // Snap7 still holds the number: its next socket replaces the old one, which it closes
    // first, so the new one takes that number or a lower one.
    if (handedOver_) return true;
    if (placeholder_ >= 0) {
        ::close(placeholder_);
        placeholder_ = -1;
        handedOver_ = true;
        return true;
    }
    // No reserve (the process had no low number free so far): a free low one will do.
    handedOver_ = lowestFree() < FD_SETSIZE;
    return handedOver_;
}

void DescriptorReserve::takeBack() noexcept {
    handedOver_ = false;
    if (placeholder_ >= 0) return;
    const int fd = openPlaceholder();
    if (fd >= FD_SETSIZE) {
        ::close(fd);
        return;
    }
    placeholder_ = fd;
}

int DescriptorReserve::lowestFree() noexcept {
    const int fd = openPlaceholder();
    if (fd < 0) return FD_SETSIZE;  // none free at all: Snap7's socket would fail as well
    ::close(fd);
    return fd;
}

}  // namespace Vexlor
