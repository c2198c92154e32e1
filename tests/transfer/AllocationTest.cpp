// Numeric transfers of a connected controller allocate nothing: every operator new of
// the calling thread is counted while the transfers run (log topics off).
#include <cstdlib>
#include <new>

#include "TransferSuite.h"

namespace {

// Each thread has its own flag and count, so whatever other threads allocate while the transfers
// run is left out.
thread_local bool counting = false;
thread_local size_t allocations = 0;

void* allocate(std::size_t size) {
    if (counting) ++allocations;
    // malloc may answer a zero size with null, which would look like exhausted memory here, so one
    // byte is asked for instead.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (counting) ++allocations;
    const std::size_t align = static_cast<std::size_t>(alignment);
    // aligned_alloc expects a size that is a multiple of the alignment, hence the rounding up: 100
    // bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}

}  // namespace

// These replacements hold for the whole test program, not just this file. Outside the counted
// stretch they only pass the request on.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        // The exception must not leave a noexcept function, which would end the program, so it
        // becomes the null that nothrow callers check for.
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
// free releases memory from both malloc and aligned_alloc, so every form of delete can be the
// same. Another allocator above would need matching changes here.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace transfer_test {
namespace {

class AllocationTest : public vexlor_test::ServiceTest,
                       public ::testing::WithParamInterface<Layout> {};

TEST_P(AllocationTest, TransfersOfAConnectedControllerAllocateNothing) {
    const Layout& layout = GetParam();
    const auto peer = layout.makePeer(layout.s7 ? "127.0.0.11" : "127.0.0.20");
    PLC* plc = controller(dataFile(layout.file), layout.s7 ? "plc-s7-1" : "plc-mb-1");
    plc->connect(NO_SYNCHRO, true, false);
    ASSERT_TRUE(plc->isConnected(false));
    Device* second = plc->getDevice("second");
    const vexlor_test::LogMaskGuard quiet;

    auto transfers = [&] {
        // The codes are ORed, so one failing transfer keeps the result nonzero whatever follows.
        // The sum of several codes is no longer a code itself.
        int32_t failures = 0;
        failures |= plc->recv("Acq");
        failures |= plc->send("Setting");
        failures |= plc->recv("Param");
        failures |= plc->send("Param");
        failures |= second->recv("Acq");
        failures |= second->send("Setting");
        return failures;
    };
    // One round runs uncounted, so that what is allocated only on first use does not fail the
    // test.
    ASSERT_EQ(transfers(), 0);

    // Only the transfers stand between the two switches. The checks wait until counting is off,
    // because the test framework may allocate by itself.
    counting = true;
    int32_t failures = 0;
    for (int i = 0; i < 10; ++i) failures |= transfers();
    counting = false;

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AllocationTest, ::testing::ValuesIn(vexlor_test::layouts),
                         layoutName);

}  // namespace
}  // namespace transfer_test
