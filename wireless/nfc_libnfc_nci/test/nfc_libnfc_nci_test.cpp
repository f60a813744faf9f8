// The antenna reply the driver builds from the module's 16-byte result.
#include "nfc_libnfc_nci/nfc_libnfc_nci.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(NfcLibnfcNci, AntennaReplyFromTheModuleResult)
{
    using r16 = std::array<uint8_t, 16>;
    using r11 = std::array<uint8_t, 11>;
    struct {
        r16 result;
        r11 reply;
    } cases[] = {
        // r[2] 0: 2 * 100 / 5 + 50; r[2] set: + 20. The difference either way round.
        {{1, 100, 0, 3, 4, 5, 6, 7, 8, 9, 0x20, 0x03, 0x08, 0x02, 0xee, 0xee},
         {1, 90, 3, 4, 5, 6, 7, 8, 9, 0x18, 0x01}},
        {{2, 100, 1, 3, 4, 5, 6, 7, 8, 9, 0x08, 0x02, 0x20, 0x03, 0, 0}, {2, 60, 3, 4, 5, 6, 7, 8, 9, 0x18, 0x01}},
        // The largest first byte stays in a byte (2 * 255 / 5 + 50 = 152); 7 / 5 cuts down.
        {{0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}, {0, 152, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}},
        {{0, 7, 9, 0, 0, 0, 0, 0, 0, 0, 5, 0, 5, 0, 0, 0}, {0, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        r11 got{};
        nfc_libnfc_nci_antenna_reply(c.result.data(), got.data());
        EXPECT_EQ(got, c.reply) << int(c.result[1]) << " " << int(c.result[2]);
    }
}

}  // namespace
