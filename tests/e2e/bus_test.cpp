// The I2C, SPMI and PMIC pin commands as a station sees them, against the
// emulated adapters and PM8941, faults injected through the console.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "station/fixture.h"


namespace {

// One phone for the suite, a console per test.
class Bus : public station::fixture {
protected:
    static std::string con(const std::string& line) { return con_joined(line); }
};

std::string hex_list(int first, int n)
{
    std::string s;
    char b[8];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "0x%02x", (first + i) & 0xff);
        s += (i ? "," : "") + std::string(b);
    }
    return s;
}

TEST_F(Bus, I2cWriteAndReadThroughTheRegisterPointer)
{
    // 8-bit registers on bus 11: the MHL bridge's page 0, where 2 and 3 are
    // plain storage.
    con("chip mhl_sii8620_p0 log clear");
    run({
        {nullptr, "i2cw=B,39,2,5A,6b", "I2CW:,OK"},
        {nullptr, "i2cr=B,39,2,2", "I2CR:0x5a,0x6b,OK"},
        // The pointer stands after the two bytes read; 1FF is register 255.
        {"chip mhl_sii8620_p0 set 4 0x7c", "i2cr=B,39,1FF,1", "I2CR:0x7c,OK"},
        {nullptr, "i2cw=B,39", "ERROR"},
        {nullptr, "i2cr=B,39,2,0", "I2CR:,SYNTAX"},
        {nullptr, "i2cw=?", "I2CW:write to any i2c device at specified address,i2cw      0xB,0xB,0xB[,BX]" +
                                std::string(34, ' ') + "i2cw(port,devaddr,reg,data...),OK"},
    });
    EXPECT_EQ(con("chip mhl_sii8620_p0 get 2 2"), "5a 6b");
    // One message each; the read at 255 sent no register byte; the short
    // i2cw sent nothing.
    EXPECT_EQ(con("chip mhl_sii8620_p0 log"), "w 11 0x39 02 5a 6b|w 11 0x39 02|r 11 0x39 2|r 11 0x39 1");
}

TEST_F(Bus, I2cReadOf64BytesGoesOutOnTwoLines)
{
    std::string set = "chip bmi055-gyro set 0";
    for (int i = 0; i < 64; ++i) set += " " + std::to_string(i);
    con(set);
    run({{nullptr, "i2cr=C,68,0,100", "I2CR:" + hex_list(0, 50) + ",I2CR:" + hex_list(50, 14) + ",OK"}});
}

TEST_F(Bus, I2cFaultsAnswerNoAck)
{
    run({
        {"fault bmi055-aclm nack", "i2cr=C,18,0,1", "I2CR:no ack,ERROR"},
        {nullptr, "i2cw=C,18,10,1", "I2CW:no ack,ERROR"},
        {"fault bmi055-aclm none", "i2cr=C,18,0,1", "I2CR:0xfa,OK"},  // the chip id
        {nullptr, "i2cr=C,50,0,1", "I2CR:no ack,ERROR"},  // nothing at 0x50
        {nullptr, "i2cr=5,18,0,1", "ERROR"},               // no /dev/i2c-5
        {nullptr, "i2cw=5,18,0,1", "ERROR"},
        // The adapter waits 20 ms for an answer.
        {"fault bmp280ap slow 60", "i2cr=C,76,D0,1", "I2CR:no ack,ERROR"},
        {"fault bmp280ap slow 5", "i2cr=C,76,D0,1", "I2CR:0x58,OK"},  // the chip id
        {"fault bmp280ap none", nullptr, ""},
    });
}

TEST_F(Bus, DcidReadsTheConverterId)
{
    run({
        {nullptr, "dcid", "DCID:0x24,OK"},
        {nullptr, "dcid?", "DCID:0x24,OK"},
        {"fault lpddr3 absent", "dcid", "DCID:0x0,ERROR"},
        {"fault lpddr3 none", "dcid=?", "DCID:DDR3 DCDCID check,dcid" + std::string(56, ' ') + "dcid(),OK"},
    });
}

TEST_F(Bus, SpmiReadAndWrite)
{
    con("chip pm8941 set 0x1044 0x11 0x22 0x33");
    con("chip pm8941 set 0x104e 1 2 3 4");
    run({
        {nullptr, "spmir=0,0x1044,3", "SPMIR:0x11,0x22,0x33,OK"},
        {nullptr, "spmir=0,0x1044,0x2", "SPMIR:0x11,0x22,OK"},
        // Across the end of a 16-register line.
        {nullptr, "spmir=0,0x104E,4", "SPMIR:0x01,0x02,0x03,0x04,OK"},
        // Only 20 address bits reach the PMIC.
        {nullptr, "spmir=0,0x1201044,1", "SPMIR:0x11,OK"},
        {nullptr, "spmiw=0,0x2845,3, 4", "SPMIW:,OK"},
        {nullptr, "spmir=0,0x1044", "SPMIR:,SYNTAX"},
        {nullptr, "spmiw=0,0x1044", "SPMIW:,SYNTAX"},
        {nullptr, "spmir", "SYNTAX"},
        {nullptr, "spmir=0,0x1044,0", "SPMIR:,SYNTAX"},
        {nullptr, "spmir=0,0x1044,257", "SPMIR:,SYNTAX"},
        {nullptr, "spmir=?", "SPMIR: System Power Management Interface,spmir     (0),(0-0xFFFFF),(B)" +
                                 std::string(31, ' ') + "SPMIR(bus,reg,bytes),OK"},
    });
    EXPECT_EQ(con("chip pm8941 get 0x2845 2"), "03 04");
    std::string all = tcp->cmd("spmir=0,0x1000,256");
    EXPECT_EQ(all.size(), 6 + 256 * 5 + 4) << all;
    EXPECT_EQ(all.substr(all.size() - 9), "0x00,OK\r\n") << all;
}

TEST_F(Bus, SpmiWithoutItsDebugFilesAnswersError)
{
    run({
        {"chip pm8941 set 0x1044 0x11", nullptr, ""},
        {"fault pm8941 absent", "spmir=0,0x1044,1", "SPMIR:,ERROR"},
        {nullptr, "spmiw=0,0x1044,1", "SPMIW:,ERROR"},
        {nullptr, "pmin=36", "PMIN:36,5,ERROR"},
        {"fault pm8941 none", "spmir=0,0x1044,1", "SPMIR:0x11,OK"},
    });
}

TEST_F(Bus, PmicPinsInputOutputAndMode)
{
    run({
        {"pmic gpio 36 in 1", "pmin=36", "PMIN:36,1,OK"},
        {"pmic gpio 36 in 0", "pmin=36", "PMIN:36,0,OK"},
        {nullptr, "pmmo=36,1", "PMMO:36,1,OK"},
        {nullptr, "pmin=36", "PMIN:36,5,ERROR"},
        {nullptr, "pmout=36,0", "PMOUT:36,0,OK"},
        {nullptr, "pmmo=36,0", "PMMO:36,0,OK"},
        {nullptr, "pmout=36", "PMOUT:36,ERROR"},
        {nullptr, "pmout=13", "PMOUT:13,1,OK"},
        {nullptr, "pmout=13,2", "PMOUT:13,ERROR"},
        {nullptr, "pmmo=13", "PMMO:13,1,OK"},
        {nullptr, "pmmo=5,3", "PMMO:5,ERROR"},  // a GPIO has no bidirectional mode
        {nullptr, "pmmo=2000", "PMMO:,SYNTAX"},
        {nullptr, "pmmo=70000", "PMMO:,SYNTAX"},
        {nullptr, "pmin", "PMIN:,SYNTAX"},
        {nullptr, "pmout?13", "PMOUT:,SYNTAX"},
    });
    EXPECT_EQ(con("pmic gpio 13"), "mode 1 invert 1 level 1");
    run({{nullptr, "pmout=13,0", "PMOUT:13,0,OK"}});
    EXPECT_EQ(con("pmic gpio 13"), "mode 1 invert 0 level 0");
}

// Two consoles write their own register blocks while a third reads both
// back: every value read must be one its block's writer wrote.
TEST_F(Bus, ConcurrentSpmiWritesStayOnTheirRegisters)
{
    struct writer {
        const char* block;
        int lo;  // values lo..lo+99
    };
    const writer writers[] = {{"0x3000", 0}, {"0x5000", 128}};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (const writer& w : writers) {
        threads.emplace_back([&, w] {
            auto c = svc->tcp();
            if (!c) { ++bad; return; }
            for (int i = 0; !stop; i = (i + 1) % 100) {
                std::string v = std::to_string(w.lo + i);
                std::string line = std::string("spmiw=0,") + w.block + "," + v + "," + v + "," + v + "," + v;
                if (c->cmd(line) != "SPMIW:,OK\r\n") ++bad;
            }
        });
    }
    auto reader = svc->tcp();
    ASSERT_TRUE(reader);
    int reads = 0, wrong = 0;
    std::string first_wrong;
    for (auto t0 = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3);) {
        for (const writer& w : writers) {
            std::string a = reader->cmd(std::string("spmir=0,") + w.block + ",5");
            unsigned v[5];
            bool ok = std::sscanf(a.c_str(), "SPMIR:0x%x,0x%x,0x%x,0x%x,0x%x,OK", &v[0], &v[1], &v[2], &v[3],
                                  &v[4]) == 5 && v[4] == 0;
            for (int k = 0; ok && k < 4; ++k)
                ok = v[k] == 0 || (v[k] >= unsigned(w.lo) && v[k] < unsigned(w.lo + 100));
            ++reads;
            if (!ok && wrong++ == 0) first_wrong = std::string(w.block) + ": " + a;
        }
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads; first " << first_wrong;
    // Nothing around the blocks was touched.
    EXPECT_EQ(con("chip pm8941 get 0x2ff0 16"), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(con("chip pm8941 get 0x3004 12"), "00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(con("chip pm8941 get 0x5004 12"), "00 00 00 00 00 00 00 00 00 00 00 00");
}

}  // namespace

namespace {

// dcid writes the converter's register pointer and reads in a second
// request; an i2cr on the same chip from another console must never land
// between the two, nor the other way round.
TEST_F(Bus, DcidBesideI2crOnTheSameChipKeepsItsPointer)
{
    con("chip lpddr3 set 0 0x11");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            auto c = svc->tcp();
            if (!c) {
                ++bad;
                return;
            }
            const char* line = t == 0 ? "dcid" : "i2cr=B,1C,0,1";
            const char* want = t == 0 ? "DCID:0x24,OK\r\n" : "I2CR:0x11,OK\r\n";
            while (!stop) {
                if (c->cmd(line) != want) ++bad;
                ++reads;
            }
        });
    }
    auto c = svc->tcp();
    ASSERT_TRUE(c);
    for (auto t0 = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3);) {
        if (c->cmd("dcid") != "DCID:0x24,OK\r\n") ++bad;
        ++reads;
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0) << "of " << reads;
}

}  // namespace
