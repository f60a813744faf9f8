// Camera sensor access against the emulated sensor sub-devices.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "camconf/camconf.h"
#include "camera/camera.h"
#include "camera_sensor/camera_sensor.h"
#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "os/os.h"

namespace {
// The first sensor answers to camera 1 and its type calls for two writes before an OTP read; the
// second answers to camera 2 and is read without any.
const cam_sensor_cfg sens[] = {
    {1, 1, 0x10, "/dev/v4l-subdev12", 2},
    {2, 2, 0x36, "/dev/v4l-subdev13", 2},
};
// Order matters: camera_get_sdum_info takes its sensor from the second row.
const cam_reg_seq otp[] = {
    {&sens[0], 0x9b02, 0x00, 0x9b00, 0x01, 9, 0x9b24},
    {&sens[1], 0, 0, 0, 0, 7, 0x3500},
};
const cam_reg_seq thrm = {&sens[0], 0x0220, 0x01, 0, 0, 1, 0x0222};

struct CameraSensor : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        camconf_init();
        camconf_set_otp_config(otp);
        camconf_set_thrm_config(&thrm);
        // Camera 0 matches neither row, so a test must choose a camera before it can read OTP.
        camera_set_current_camera(0);
    }
    void TearDown() override { emu_detach(); }
    // ASSERT_TRUE in a helper leaves only the helper: the test is marked failed but runs on.
    static void console(const std::string& l)
    {
        std::vector<std::string> out;
        ASSERT_TRUE(emu_console_run(l, out)) << l;
    }
    static std::string reg(const char* s, int r)
    {
        std::vector<std::string> out;
        emu_console_run(std::string("chip camsensor-") + s + " get " + std::to_string(r), out);
        // The console answers in hex and this returns decimal text, so 0x10 would read "16"; no
        // answer gives an empty string.
        return out.empty() ? "" : std::to_string(std::stoul(out[0], nullptr, 16));
    }
};
} // namespace

TEST(CamRaw2Deg, Conversion)
{
    // The inputs sit on both sides of each boundary: 0x4f and 0x50, 0x80 and 0x81, 0xeb and 0xec.
    struct {
        uint8_t raw;
        int32_t deg;
    } cases[] = {{0x00, 0}, {0x4f, 79}, {0x50, 80}, {0x80, 80}, {0x81, -20},
                 {0xeb, -20}, {0xec, -20}, {0xed, -19}, {0xff, -1}};
    for (auto& c : cases) {
        // 1234 lies outside the possible results, so an output left unwritten would show.
        int32_t d = 1234;
        EXPECT_EQ(cam_raw2deg(&c.raw, &d), 1);
        EXPECT_EQ(d, c.deg) << int(c.raw);
    }
}

TEST_F(CameraSensor, TemperatureEnablesThermistorThenReads)
{
    console("chip camsensor-main value temp 28");
    uint8_t t = 0;
    ASSERT_EQ(camera_get_temp(&t), 1);
    EXPECT_EQ(t, 0x1c);
    // The register still holds the enabling write, which shows that the read was preceded by it.
    EXPECT_EQ(reg("main", 0x0220), "1");
}

TEST_F(CameraSensor, FailuresGiveZero)
{
    uint8_t t;
    console("fault camsensor-main absent");
    EXPECT_EQ(camera_get_temp(&t), 0);
    // The first fault is lifted before the next is set, so the second failure comes from the
    // refused transfer and not from the absent chip.
    console("fault camsensor-main none");
    console("fault camsensor-main nack");
    EXPECT_EQ(camera_get_temp(&t), 0);
    // Without a configuration the call returns before it opens a device.
    camconf_set_thrm_config(nullptr);
    EXPECT_EQ(camera_get_temp(&t), 0);
}

TEST_F(CameraSensor, OtpOfTheCurrentCamera)
{
    uint8_t buf[16] = {};
    EXPECT_EQ(camera_get_otp(buf), 0);  // no camera started
    console("chip camsensor-main value otp 1 2 3 4 5 6 7 8 9");
    camera_set_current_camera(1);
    ASSERT_EQ(camera_get_otp(buf), 1);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[8], 9);
    EXPECT_EQ(reg("main", 0x9b00), "1");  // the sequence's second write

    // Seven values match the count in the sub sensor's row, so buf[6] is the last byte read.
    console("chip camsensor-sub value otp 7 6 5 4 3 2 1");
    camera_set_current_camera(2);
    ASSERT_EQ(camera_get_otp(buf), 1);  // type 2: read only
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[6], 1);
}

TEST_F(CameraSensor, WriteCutsIntoBlocksOfFour)
{
    int fd = os_open("/dev/v4l-subdev12", O_RDWR);
    ASSERT_GE(fd, 0);
    const uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Clearing the log first leaves only this write in it: nine bytes as blocks at 0x1000, 0x1004
    // and 0x1008, the last holding one byte.
    console("chip camsensor-main log clear");
    ASSERT_EQ(camera_write_sensor(fd, 0x10, 0x1000, 2, 9, data), 1);
    std::vector<std::string> out;
    emu_console_run("chip camsensor-main log", out);
    EXPECT_EQ(out, std::vector<std::string>{"w 0x1000:4 0x1004:4 0x1008:1"});
    uint8_t back[9] = {};
    ASSERT_EQ(camera_read_sensor(fd, 0x10, 0x1000, 2, 9, back), 1);
    EXPECT_EQ(0, memcmp(back, data, 9));
    // An empty write and a null read buffer are both turned away before any ioctl.
    EXPECT_EQ(camera_write_sensor(fd, 0x10, 0x1000, 2, 0, data), 0);
    EXPECT_EQ(camera_read_sensor(fd, 0x10, 0x1000, 2, 1, nullptr), 0);
    os_close(fd);
}

TEST_F(CameraSensor, SubSensorInformationByte)
{
    // The current camera is still 0 here, yet the read succeeds because the sensor comes from the
    // second OTP row.
    console("chip camsensor-sub set 0x001a 0xb7");
    uint8_t b = 0;
    ASSERT_EQ(camera_get_sdum_info(&b), 1);
    EXPECT_EQ(b, 0xb7);
}
