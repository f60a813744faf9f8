// The modem model's GPS test mode at the DIAG driver: the log configuration
// answers, the measurement record and when it comes, and its faults.
#include "emu_fixture.h"

#include "msm_diag/msm_diag.h"

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Sends raw requests to the emulated modem through /dev/diag and reads back its replies and its
// log. The fixture keeps one descriptor open for the whole test; xfer() does a request and its
// reply, while log_sz() and log() look at the records a measurement leaves. A record appears only
// if RF mode is on and the right mask bit is set when the measurement is asked for. con() expects
// the console line to succeed, so refused lines go to emu_console_run() directly.
std::vector<std::string> con(const std::string& line)
{
    std::vector<std::string> out;
    EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out.back());
    return out;
}

const bytes k_enter = {0x4b, 0x0d, 0x65, 0x00, 0x14, 0x01, 0x00};
const bytes k_leave = {0x4b, 0x0d, 0x65, 0x00, 0x14, 0x01, 0x01};
const bytes k_ranges = {0x73, 0, 0, 0, 1, 0, 0, 0};
const bytes k_get_mask = {0x73, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0};
const bytes k_cno = {0x4b, 0x0d, 0x65, 0x00, 0x16, 0x32, 0x00, 0x10, 0x00, 0x00, 0x00,
                     0x04, 0x01, 0x00, 0x01, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};

// An 8-byte head and then len mask bytes, so mask byte 152 is r[160]. A mask of 152 bytes or fewer
// has no such byte, and at152 is then ignored.
bytes set_mask(uint8_t at152, size_t len = 165)
{
    bytes r = {0x73, 0, 0, 0, 3, 0, 0, 0};
    r.resize(8 + len, 0);
    if (len > 152) r[8 + 152] = at152;
    return r;
}

// Little-endian: a7 01 00 00 is 167 + 256 = 423. The top byte is made unsigned before the shift,
// as a value of 0x80 or more would not fit in an int.
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

struct EmuModemGps : EmuPhone {
    int fd = -1;
    void SetUp() override
    {
        // The phone has to be attached before its device can be opened; TearDown() goes the other
        // way round.
        EmuPhone::SetUp();
        fd = os_open("/dev/diag", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        os_close(fd);
        EmuPhone::TearDown();
    }
    // One request; the reply without its trailer.
    bytes xfer(const bytes& req)
    {
        auto rec = std::make_unique<ftm_diag_rec>();
        rec->length = static_cast<uint32_t>(req.size());
        std::memcpy(rec->data, req.data(), req.size());
        EXPECT_EQ(os_ioctl(fd, FTM_DIAG_SEND, rec.get()), 1);
        // No reply, or one shorter than the 3-byte trailer, comes back as an empty vector. The
        // subtraction below relies on this check.
        if (os_ioctl(fd, FTM_DIAG_RECV, rec.get()) != 1 || rec->length < 3) return {};
        return bytes(rec->data, rec->data + rec->length - 3);
    }
    int log_sz() { return os_ioctl(fd, FTM_DIAG_LOG_SZ); }
    // The log as the channel reads it: the size word, then the records.
    bytes log(uint32_t size)
    {
        bytes b(size, 0);
        // The first word tells the driver the buffer's size, so size must be at least 4. The
        // ioctl's result leaves that word out: 29 means 33 bytes in b. On failure just the word
        // remains.
        std::memcpy(b.data(), &size, 4);
        int n = os_ioctl(fd, FTM_DIAG_LOG_RD, b.data());
        b.resize(n > 0 ? static_cast<size_t>(n) + 4 : 4);
        return b;
    }
    // Brings about both conditions for a record: RF mode, and by default bit 0x80 in mask byte
    // 152.
    void arm(uint8_t at152 = 0x80)
    {
        xfer(k_enter);
        xfer(set_mask(at152));
    }
};

} // namespace

TEST_F(EmuModemGps, LogConfigurationAnswersWithStatusAndRecords)
{
    bytes r = xfer(k_ranges);
    // The answer is the request's 8 bytes, a status word at 8, and the data from 12 on.
    ASSERT_EQ(r.size(), 12u + 64);
    EXPECT_EQ(bytes(r.begin(), r.begin() + 12), (bytes{0x73, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    r = xfer(k_get_mask);
    ASSERT_EQ(r.size(), 12u + 165);
    EXPECT_EQ(u32(&r[8]), 0u);
    EXPECT_EQ(u32(&r[12]), 1u);  // equipment 1
    EXPECT_EQ(r[12 + 152], 0);
    r = xfer(set_mask(0x80));
    EXPECT_EQ(r, (bytes{0x73, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(xfer({0x60, 0x01}), (bytes{0x60, 0x01}));
    EXPECT_EQ(xfer(k_enter), k_enter);

    // Two faults at once: status 7 for operation 4, and a mask cut to 40 bytes. One "none" for the
    // modem ends both.
    con("fault modem gpsstatus 4 7");
    con("fault modem gpsmask 40");
    r = xfer(k_get_mask);
    ASSERT_EQ(r.size(), 12u + 40);
    EXPECT_EQ(u32(&r[8]), 7u);
    EXPECT_EQ(u32(&xfer(k_ranges)[8]), 0u);  // only operation 4
    EXPECT_EQ(con("fault"), (std::vector<std::string>{"modem gpsstatus 4 7", "modem gpsmask 40"}));
    con("fault modem none");
    EXPECT_EQ(xfer(k_get_mask).size(), 12u + 165);
    EXPECT_EQ(u32(&xfer(k_get_mask)[8]), 0u);
}

TEST_F(EmuModemGps, MeasurementRecordNeedsRfModeAndTheMaskBit)
{
    con("modem gps cno 423 17");
    // Neither RF mode nor the mask; the mask alone; the wrong bit.
    EXPECT_EQ(xfer(k_cno), k_cno);
    xfer(set_mask(0x80));
    xfer(k_cno);
    xfer(k_enter);
    xfer(set_mask(0x40));
    xfer(k_cno);
    // A mask of 150 bytes replaces the earlier one and does not reach byte 152. RF mode is still
    // on here, so the mask alone holds the record back.
    xfer(set_mask(0x80, 150));
    xfer(k_cno);
    // One check covers the four measurements so far, as a record from any of them would still be
    // in the log.
    EXPECT_EQ(log_sz(), 0);

    xfer(set_mask(0x80));
    xfer(k_cno);
    ASSERT_EQ(log_sz(), 29);  // the channel adds 4: 33
    bytes b = log(33);
    ASSERT_EQ(b.size(), 33u);
    // The record's own length word: 4 bytes for itself and 25 after it make the 29 reported.
    EXPECT_EQ(u32(&b[4]), 25u);
    EXPECT_EQ(u32(&b[21]), 423u);
    EXPECT_EQ(u32(&b[25]), 17u);
    // The count of 5 includes the four measurements that left no record.
    EXPECT_EQ(con("modem gps").at(0),
              "rf 1 logging 0 mask152 80 samples 4 iterations 2 measurements 5 cno 423 index 17 delay 0");

    con("fault modem gpsnolog");
    xfer(k_cno);
    // Still the first record: reading did not empty the log, and this measurement added nothing.
    EXPECT_EQ(log_sz(), 29);
}

TEST_F(EmuModemGps, DelayedRecordComesLaterUnlessRfModeIsLeft)
{
    con("modem gps delay 150");
    arm();
    xfer(k_cno);
    EXPECT_EQ(log_sz(), 0);
    // 100 ms more than the delay, to give a busy host some room.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(log_sz(), 29);

    // Without this the first record would hide whether a second one came.
    con("modem log clear");
    xfer(k_cno);
    // Leaving RF mode while the record is still pending drops it.
    xfer(k_leave);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(log_sz(), 0);
    EXPECT_EQ(con("modem gps").at(0).substr(0, 5), "rf 0 ");
}

TEST_F(EmuModemGps, JunkArgumentsAreErrors)
{
    for (const char* line : {"fault modem gpsstatus 2 0", "fault modem gpsstatus 1", "fault modem gpsstatus 1 x",
                             "fault modem gpsmask", "fault modem gpsmask -1", "fault modem gpsnolog 1",
                             "modem gps cno 4", "modem gps cno 4 x", "modem gps delay -5", "modem gps now",
                             "modem gps rx all"}) {
        std::vector<std::string> out;
        EXPECT_FALSE(emu_console_run(line, out)) << line;
        ASSERT_EQ(out.size(), 1u) << line;
        EXPECT_EQ(out[0].rfind("error: ", 0), 0u) << line << ": " << out[0];
    }
    EXPECT_EQ(con("fault"), std::vector<std::string>{});
    // "mask152 -" stands for no mask set. The refused "cno 4" lines have left 423 and 17 as they
    // were.
    EXPECT_EQ(con("modem gps").at(0),
              "rf 0 logging 0 mask152 - samples 0 iterations 0 measurements 0 cno 423 index 17 delay 0");
}
