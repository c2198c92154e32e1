// The simulator's S7 answers to write jobs from a client that breaks the rules: the
// lengths of every item's data are checked before any byte is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "S7Answerer.h"

namespace {

using VexlorSim::S7Answerer;
using VexlorSim::S7Memory;

// Data block 1 of 16 bytes; records the writes it takes.
class RecordingMemory : public S7Memory {
public:
    uint8_t read(uint16_t, size_t, size_t length, uint8_t* out) override {
        std::fill(out, out + length, 0);
        return ITEM_OK;
    }
    uint8_t write(uint16_t db, size_t offset, size_t length, const uint8_t*) override {
        if (db != 1 || offset + length > 16) return ITEM_OUT_OF_RANGE;
        writes.push_back(length);
        return ITEM_OK;
    }
    std::vector<size_t> writes;
};

// A job frame: TPKT, COTP data unit, S7 job header, then param and data.
std::vector<uint8_t> job(const std::vector<uint8_t>& param, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame = {3, 0, 0, 0, 2, 0xF0, 0x80, 0x32, 1, 0, 0, 0, 1};
    const auto put = [&frame](size_t value) {
        frame.push_back(static_cast<uint8_t>(value >> 8));
        frame.push_back(static_cast<uint8_t>(value));
    };
    put(param.size());
    put(data.size());
    frame.insert(frame.end(), param.begin(), param.end());
    frame.insert(frame.end(), data.begin(), data.end());
    frame[2] = static_cast<uint8_t>(frame.size() >> 8);
    frame[3] = static_cast<uint8_t>(frame.size());
    return frame;
}

// A write item of `bytes` bytes at `offset` of data block 1.
std::vector<uint8_t> item(uint8_t bytes, uint8_t offset) {
    return {0x12, 0x0A, 0x10, 0x02, 0, bytes, 0, 1, 0x84, 0, 0, static_cast<uint8_t>(offset * 8)};
}

std::vector<uint8_t> twoItems() {
    std::vector<uint8_t> param = {0x05, 2};
    for (const auto& it : {item(3, 0), item(2, 4)}) param.insert(param.end(), it.begin(), it.end());
    return param;
}

bool answer(S7Answerer& answerer, RecordingMemory& memory, const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> reply;
    return answerer.answer(frame.data(), frame.size(), memory, reply);
}

TEST(S7Answerer, AWriteWhoseDataEndsInsideItsItemsWritesNothing) {
    const std::vector<uint8_t> setup = {0xF0, 0, 0, 1, 0, 1, 0x03, 0xC0};
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool accepted;
    };
    const Case cases[] = {
        // 3 bytes, the padding byte, then the second item's 2.
        {"Whole", {0, 4, 0, 24, 1, 2, 3, 0, 0, 4, 0, 16, 4, 5}, true},
        // The first item's 3 bytes and nothing more: its padding byte is missing.
        {"EndsBeforeThePadding", {0, 4, 0, 24, 1, 2, 3}, false},
        {"EndsInsideTheSecondHeader", {0, 4, 0, 24, 1, 2, 3, 0, 0, 4}, false},
        {"SecondItemShort", {0, 4, 0, 24, 1, 2, 3, 0, 0, 4, 0, 16, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S7Answerer answerer(960, 1);
        RecordingMemory memory;
        ASSERT_TRUE(answer(answerer, memory, job(setup, {})));
        EXPECT_EQ(answer(answerer, memory, job(twoItems(), c.data)), c.accepted) << answerer.why();
        const std::vector<size_t> written =
            c.accepted ? std::vector<size_t>{3, 2} : std::vector<size_t>();
        EXPECT_EQ(memory.writes, written);
    }
}

}  // namespace
