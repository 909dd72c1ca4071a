// Stored integers in both byte orders, read and written.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/bytes.h"

namespace {

using Four = std::array<uint8_t, 4>;

struct OrderCase {
    Four bytes;
    uint16_t le16, be16;  // of the first two bytes
    uint32_t le32, be32;
};

// The high bit set in every position: a sign or a missing cast would show.
const OrderCase kCases[] = {
    {{0x00, 0x00, 0x00, 0x00}, 0x0000, 0x0000, 0x00000000u, 0x00000000u},
    {{0x01, 0x00, 0x00, 0x00}, 0x0001, 0x0100, 0x00000001u, 0x01000000u},
    {{0x78, 0x56, 0x34, 0x12}, 0x5678, 0x7856, 0x12345678u, 0x78563412u},
    {{0xFF, 0x00, 0x00, 0x80}, 0x00FF, 0xFF00, 0x800000FFu, 0xFF000080u},
    {{0x80, 0xFF, 0x7F, 0xFE}, 0xFF80, 0x80FF, 0xFE7FFF80u, 0x80FF7FFEu},
    {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {{'R', 'I', 'F', 'F'}, 0x4952, 0x5249, 0x46464952u, 0x52494646u},
};

TEST(Bytes, ReadsBothOrders) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.le32);
        EXPECT_EQ(platform::Le16(c.bytes.data()), c.le16);
        EXPECT_EQ(platform::Be16(c.bytes.data()), c.be16);
        EXPECT_EQ(platform::Le32(c.bytes.data()), c.le32);
        EXPECT_EQ(platform::Be32(c.bytes.data()), c.be32);
    }
}

TEST(Bytes, WritesTheBytesItReads) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.le32);
        // Writes touch their own bytes only: a guard byte stays.
        std::array<uint8_t, 5> out{};
        out.fill(0xA5);
        platform::PutLe32(out.data(), c.le32);
        EXPECT_EQ((Four{out[0], out[1], out[2], out[3]}), c.bytes);
        EXPECT_EQ(out[4], 0xA5);
        out.fill(0xA5);
        platform::PutBe32(out.data(), c.be32);
        EXPECT_EQ((Four{out[0], out[1], out[2], out[3]}), c.bytes);
        EXPECT_EQ(out[4], 0xA5);
        out.fill(0xA5);
        platform::PutLe16(out.data(), c.le16);
        EXPECT_EQ(out[0], c.bytes[0]);
        EXPECT_EQ(out[1], c.bytes[1]);
        EXPECT_EQ(out[2], 0xA5);
        out.fill(0xA5);
        platform::PutBe16(out.data(), c.be16);
        EXPECT_EQ(out[0], c.bytes[0]);
        EXPECT_EQ(out[1], c.bytes[1]);
        EXPECT_EQ(out[2], 0xA5);
    }
}

// Reads at an odd address inside a larger buffer (packed records).
TEST(Bytes, ReadsUnalignedFields) {
    const uint8_t buf[] = {0xEE, 0x44, 0x33, 0x22, 0x11, 0xEE};
    EXPECT_EQ(platform::Le32(buf + 1), 0x11223344u);
    EXPECT_EQ(platform::Be32(buf + 1), 0x44332211u);
    EXPECT_EQ(platform::Le16(buf + 3), 0x1122);
    EXPECT_EQ(platform::Be16(buf + 3), 0x2211);
}

}  // namespace
