// Multi-item reads on the wire: the request carries every item, and a reply is taken only
// when it answers those items, in their order, each with exactly its bytes or refused.
#include <gtest/gtest.h>
#include <vexlor/protocol/s7/s7_pdu.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Vexlor;
using Bytes = std::vector<uint8_t>;

// An ack-data reply to a read: its header, the parameters (function, item count) and the
// item bytes as given.
Bytes readReply(uint8_t itemCount, const Bytes& items, uint16_t error = 0) {
    // The data length is taken from the items given, so it agrees with them in the malformed cases
    // too. The count is passed apart and can disagree: one case below says 4 over three items. The
    // items begin at byte 14, after twelve bytes of header and two of parameters.
    Bytes pdu = {0x32,
                 0x03,
                 0,
                 0,
                 0x12,
                 0x34,
                 0,
                 2,
                 static_cast<uint8_t>(items.size() >> 8),
                 static_cast<uint8_t>(items.size()),
                 static_cast<uint8_t>(error >> 8),
                 static_cast<uint8_t>(error),
                 0x04,
                 itemCount};
    pdu.insert(pdu.end(), items.begin(), items.end());
    return pdu;
}

// An item that succeeded: length in bits, then its bytes.
Bytes okItem(const Bytes& data, bool pad) {
    // Three bytes give 24 bits, sent as 0x00 0x18. A pad byte is not counted in this length.
    const size_t bits = data.size() * 8;
    Bytes item = {0xFF, 0x04, static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    item.insert(item.end(), data.begin(), data.end());
    if (pad) item.push_back(0);
    return item;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each item is a DB number, a start byte and a byte count. The counts 3, 2 and 1 fit a, b and c
// and all differ, so an item out of its place shows by its length.
const S7ReadItem asked[3] = {{5, 0, 3}, {6, 10, 2}, {7, 4, 1}};
const Bytes a = {1, 2, 3};
const Bytes b = {4, 5};
const Bytes c = {6};
// A return code other than 0xFF and a zero length: four bytes, already even, so no padding
// follows.
const Bytes refusedItem = {0x0A, 0, 0, 0};

TEST(S7ReadItems, TheRequestCarriesEveryItemAddressedInBits) {
    // The buffer is exactly as long as the request for three items, so its size is also the length
    // the builder must return.
    uint8_t pdu[S7_READ_ITEMS_REQUEST_BASE + 3 * S7_READ_ITEM_REQUEST_SIZE] = {};
    ASSERT_EQ(s7_build_read_items(pdu, 0x0102, asked, 3), sizeof pdu);
    EXPECT_EQ(pdu[7], 2 + 3 * 12);  // parameter length
    EXPECT_EQ(pdu[10], 0x04);
    EXPECT_EQ(pdu[11], 3);
    const uint8_t* second = pdu + 12 + 12;
    EXPECT_EQ(second[5], 2);                      // count
    EXPECT_EQ(second[7], 6);                      // DB
    EXPECT_EQ(second[8], 0x84);                   // area DB
    EXPECT_EQ(second[10] << 8 | second[11], 80);  // byte 10 in bits
}

// The name becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct ReplyCase {
    const char* name;
    Bytes pdu;
    S7Error wanted;
};

class S7ReadItemsReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(S7ReadItemsReplyTest, OnlyAReplyToTheItemsAskedIsTaken) {
    const ReplyCase& test = GetParam();
    S7ItemReply replies[3];
    uint16_t code = 0;
    EXPECT_EQ(s7_parse_read_items(test.pdu.data(), test.pdu.size(), asked, 3, replies, code),
              test.wanted);
}

// Odd items are padded to even, but the last.
const Bytes sound = join({okItem(a, true), okItem(b, false), okItem(c, false)});

// The sound items take 8, 6 and 5 bytes. With a's padding left out, a reader skipping one byte
// would swallow b's 0xFF and take 0x04 for its return code. The 13 bits of the partial byte would
// round up to the two bytes asked, so the length must match in bits. In the last case the count 0
// does not fit three items either, yet the header's error decides the result.
INSTANTIATE_TEST_SUITE_P(
    Replies, S7ReadItemsReplyTest,
    testing::Values(
        ReplyCase{"Sound", readReply(3, sound), S7_OK},
        ReplyCase{"ARefusedItemAmongOthers",
                  readReply(3, join({okItem(a, true), refusedItem, okItem(c, false)})), S7_OK},
        ReplyCase{"FewerItems", readReply(2, join({okItem(a, true), okItem(b, false)})),
                  S7_MALFORMED},
        ReplyCase{"MoreItemsCounted", readReply(4, sound), S7_MALFORMED},
        ReplyCase{"ItemsInAnotherOrder",
                  readReply(3, join({okItem(b, false), okItem(a, true), okItem(c, false)})),
                  S7_MALFORMED},
        ReplyCase{"AByteAfterTheLastItem", readReply(3, join({sound, Bytes{0}})), S7_MALFORMED},
        ReplyCase{"NoPaddingAfterAnOddItem",
                  readReply(3, join({okItem(a, false), okItem(b, false), okItem(c, false)})),
                  S7_MALFORMED},
        ReplyCase{"TheLastItemCut",
                  readReply(3, join({okItem(a, true), okItem(b, false), Bytes{0xFF, 0x04, 0}})),
                  S7_MALFORMED},
        ReplyCase{
            "ARefusedItemWithBytes",
            readReply(3, join({okItem(a, true), Bytes{0x0A, 0, 0, 0, 9, 9}, okItem(c, false)})),
            S7_MALFORMED},
        ReplyCase{
            "ThePartOfAByte",
            readReply(3, join({okItem(a, true), Bytes{0xFF, 0x04, 0, 13, 4, 5}, okItem(c, false)})),
            S7_MALFORMED},
        ReplyCase{"TheWholeRequestRefused", readReply(0, {}, 0x8104), S7_CPU_REFUSED}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(S7ReadItems, EachItemPointsAtItsBytesOrSaysItsRefusal) {
    const Bytes pdu = readReply(3, join({okItem(a, true), refusedItem, okItem(c, false)}));
    S7ItemReply replies[3];
    uint16_t code = 0;
    ASSERT_EQ(s7_parse_read_items(pdu.data(), pdu.size(), asked, 3, replies, code), S7_OK);
    EXPECT_FALSE(replies[0].refused());
    EXPECT_EQ(Bytes(replies[0].data, replies[0].data + 3), a);
    EXPECT_TRUE(replies[1].refused());
    EXPECT_EQ(replies[1].code, 0x0A);
    // The refused item takes four bytes, so c's item starts at 14 + 8 + 4 = 26 and its byte is at
    // 30.
    EXPECT_EQ(Bytes(replies[2].data, replies[2].data + 1), c);
}

// A write carries each item's bytes after the items, padded to even but the last; its
// reply is a return code per item, and no other count.
TEST(S7WriteItems, EveryItemsBytesGoAndEachReturnCodeComesBack) {
    const uint8_t* data[3] = {a.data(), b.data(), c.data()};
    uint8_t pdu[128] = {};
    const size_t length = s7_build_write_items(pdu, 7, asked, data, 3);
    // The data start after ten bytes of header, the function, the count and three addresses of 12
    // bytes each.
    const Bytes items(pdu + 12 + 36, pdu + length);
    EXPECT_EQ(items,
              join({Bytes{0, 4, 0, 24}, a, Bytes{0}, Bytes{0, 4, 0, 16}, b, Bytes{0, 4, 0, 8}, c}));
    // The header's data length counts the padding: 8 + 6 + 5 = 19.
    EXPECT_EQ(pdu[8] << 8 | pdu[9], items.size());

    const auto reply = [](uint8_t count, const Bytes& codes) {
        Bytes pdu = {0x32, 0x03, 0, 0,    0, 7, 0, 2, 0, static_cast<uint8_t>(codes.size()),
                     0,    0,    5, count};
        pdu.insert(pdu.end(), codes.begin(), codes.end());
        return pdu;
    };
    uint8_t codes[3] = {};
    uint16_t cpu = 0;
    const Bytes sound = reply(3, {0xFF, 0x0A, 0xFF});
    ASSERT_EQ(s7_parse_write_items(sound.data(), sound.size(), 3, codes, cpu), S7_OK);
    // One refused item does not fail the call: its code stands in its own place between the
    // others.
    EXPECT_EQ(Bytes(codes, codes + 3), (Bytes{0xFF, 0x0A, 0xFF}));
    // This reply agrees with itself, two codes and a count of 2, but three items were written.
    const Bytes fewer = reply(2, {0xFF, 0xFF});
    EXPECT_EQ(s7_parse_write_items(fewer.data(), fewer.size(), 3, codes, cpu), S7_MALFORMED);
    const Bytes miscounted = reply(3, {0xFF, 0xFF});
    EXPECT_EQ(s7_parse_write_items(miscounted.data(), miscounted.size(), 3, codes, cpu),
              S7_MALFORMED);
}

}  // namespace
