// Snap7 is linked for real: its server serves a data block on a test controller
// address, port 102, and its client reads and writes it.
#include "S7TestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <numeric>

namespace {

std::string resolve(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0) return "";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text,
              sizeof(text));
    freeaddrinfo(result);
    return text;
}

TEST(Snap7RoundTrip, ClientReadsAndWritesADataBlockOfTheServer) {
    const std::string address = resolve("plc-s7-1");
    ASSERT_EQ(address, "127.0.0.11") << "tests/hosts is not in place";

    vexlor_test::S7TestServer server;
    std::vector<uint8_t>& db = server.addDataBlock(7, 64);
    std::iota(db.begin(), db.end(), uint8_t{1});
    ASSERT_EQ(server.start(address), 0);

    vexlor_test::S7TestClient client;
    ASSERT_EQ(client.connect(address, 0, 2), 0);

    uint8_t read[16] = {};
    ASSERT_EQ(client.dbRead(7, 8, sizeof(read), read), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(read[i], 9 + i);

    uint8_t written[4] = {0xde, 0xad, 0xbe, 0xef};
    ASSERT_EQ(client.dbWrite(7, 60, sizeof(written), written), 0);
    server.lock(7);
    EXPECT_EQ(db[60], 0xde);
    EXPECT_EQ(db[63], 0xef);
    server.unlock(7);

    // A block the server does not have is an error, and the client stays usable.
    EXPECT_NE(client.dbRead(8, 0, 4, read), 0);
    EXPECT_EQ(client.dbRead(7, 0, 1, read), 0);
    EXPECT_EQ(read[0], 1);
}

}  // namespace
