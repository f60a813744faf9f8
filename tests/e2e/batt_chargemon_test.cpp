// The charging monitor's cycles with a charger plugged in and no station:
// the log file, the notification LED, the screen and the power-off, under a
// faster emulated clock.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

namespace {

using station::milliseconds;
using lines = std::vector<std::string>;

// A fresh phone per test: a charger change powers it off.
class BattChargemon : public station::fresh_fixture {
protected:
    BattChargemon() { may_end = true; }
    void wall_boot(std::vector<std::string> extra, const char* scale = "time scale 20")
    {
        std::vector<std::string> s = {"usb plug wall", scale};
        s.insert(s.end(), extra.begin(), extra.end());
        boot(s);
    }
    std::string red() const { return con1("led led:rgb_red"); }

    // What the main panel shows after the monitor drew its screen: the
    // background in `colour` ("0xrrggbb"), dark text pixels in the band of
    // the text line at (10, 40) and nowhere below it.
    static void expect_panel(const std::string& colour, size_t text_len)
    {
        // The monitor draws just after it logs the state.
        for (int i = 0; i < 200 && con1("fb 0 pixel 5 5") != colour; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        EXPECT_EQ(con1("fb 0 pixel 5 5"), colour);
        EXPECT_EQ(con1("fb 0 pixel 1079 1919"), colour);
        std::string shot = con1("fb 0 shot");
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&img, shot.substr(0, shot.find(' ')).c_str())) << shot;
        img.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
        ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
        ASSERT_EQ(img.width, 1080u);
        auto dark = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
            int n = 0;
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x) {
                    const uint8_t* p = &rgb[(y * img.width + x) * 3];
                    n += p[0] < 0x40 && p[1] < 0x40 && p[2] < 0x40;
                }
            return n;
        };
        // 48-pixel characters on the 1080-wide panel.
        EXPECT_GT(dark(10, static_cast<uint32_t>(std::min<size_t>(1080, 10 + 48 * text_len)), 40, 88), 200);
        EXPECT_EQ(dark(0, 1080, 88, 1920), 0);
        EXPECT_EQ(dark(0, 1080, 0, 40), 0);
    }
};

TEST_F(BattChargemon, StartVoltageTooHigh)
{
    wall_boot({"battery volt 4150"});
    ASSERT_TRUE(wait_log("Entering done state"));
    EXPECT_EQ(log_lines(), (lines{"-------- New session ---------", "USB Wall charger connected.", "Charger connected.",
                                  "Voltage (4150 mV) too high for charging.", "Entering done state"}));
    expect_panel("0x00ff00", std::string("Start voltage not low enough").size());
    EXPECT_NE(con1("led wled:backlight"), "0");
    EXPECT_EQ(red(), "0");
}

TEST_F(BattChargemon, ChargesToDoneAndRecharges)
{
    // 1500 mA into 3400 mAh: about six minutes from 3900 mV to the limit.
    wall_boot({"battery volt 3900"}, "time scale 100");
    ASSERT_TRUE(wait_log("Starting charging at 1500mA"));
    EXPECT_EQ(con1("chip pm8941 get 0x1044"), "1e");
    // The red LED blinks at half the tick rate while charging.
    bool on = false, off = false;
    for (int i = 0; i < 100 && !(on && off); ++i) {
        std::string r = red();
        on |= r != "0";
        off |= r == "0";
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_TRUE(on && off);
    ASSERT_TRUE(wait_log("Entering done state", milliseconds(15000)));
    EXPECT_EQ(red(), "0");
    lines l = log_lines();
    EXPECT_EQ(lines(l.begin(), l.begin() + 6),
              (lines{"-------- New session ---------", "USB Wall charger connected.", "Charger connected.",
                     "Starting voltage (3900mV).", "Starting charging at 1500mA", "Voltage reached limit, charging done."}));
    int mv = 0, max = 0;
    ASSERT_EQ(std::sscanf(l[6].c_str(), "Read voltage %dmV, Max voltage %dmV", &mv, &max), 2) << l[6];
    EXPECT_GE(mv, 4100);
    EXPECT_EQ(max, 4100);
    EXPECT_EQ(con1("battery").substr(0, 5), "volt ");
    // Charging stopped: the battery drops below the recharge voltage, and
    // after the two-minute recheck charging starts again.
    ASSERT_TRUE(wait_log("check if capacity keeps higher than recharge_cap.", milliseconds(10000)));
    ASSERT_TRUE(wait_log("Starting charging at 1500mA", milliseconds(10000), 2));
    EXPECT_TRUE(svc->running());
    // Time stamps count the emulated session.
    std::string last = station::lines_of(log()).back();
    EXPECT_EQ(last[0], '[');
    EXPECT_GT(std::stoi(last.substr(1, 6)), 300);
}

TEST_F(BattChargemon, TemperatureLimit)
{
    wall_boot({"battery volt 3900", "battery temp 60"});
    ASSERT_TRUE(wait_log("Starting charging at 1500mA"));
    // A few ticks at the limit keep charging.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(log().find("Error state"), std::string::npos);
    svc->console("battery temp 61");
    ASSERT_TRUE(wait_log("Error state: Battery temperature too high."));
    expect_panel("0xff0000", std::string("Battery temperature too high").size());
    EXPECT_EQ(con1("chip pm8941 get 0x1049").back(), '1');  // charging stopped
    EXPECT_EQ(red(), "0");
}

TEST_F(BattChargemon, ChargingTimeLimit)
{
    // A big battery that three hours at 1500 mA do not fill.
    wall_boot({"battery mah 20000", "battery volt 3700"}, "time scale 2000");
    ASSERT_TRUE(wait_log("Error state: Charging time limit reached.", milliseconds(30000)));
    expect_panel("0xff0000", std::string("Charging time limit reached").size());
    std::string l = log();
    size_t at = l.rfind("Error state");
    // Three hours after the session started.
    EXPECT_GE(std::stoi(l.substr(l.rfind('[', at) + 1, 6)), 10800);
}

TEST_F(BattChargemon, UsbHostEndsTheMonitorLater)
{
    boot({"usb unplug", "time scale 20"});
    ASSERT_TRUE(wait_log("No charger connected."));
    svc->console("usb plug host");
    ASSERT_TRUE(wait_log("Terminating charging monitor."));
    std::this_thread::sleep_for(milliseconds(300));
    // Ended: a charger is not seen any more.
    svc->console("usb plug wall");
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(log_lines().back(), "Terminating charging monitor.");
    EXPECT_TRUE(svc->running());
}

struct pull_case {
    const char* name;
    std::vector<std::string> setup;
    const char* reached;  // log text of the state before the change
    const char* change;   // console line
};

class BattChargemonPull : public BattChargemon, public ::testing::WithParamInterface<pull_case> {};

TEST_P(BattChargemonPull, ChargerChangePowersOff)
{
    const pull_case& c = GetParam();
    wall_boot(c.setup);
    ASSERT_TRUE(wait_log(c.reached));
    svc->console(c.change);
    EXPECT_TRUE(powered_off_by(milliseconds(5000)));
    lines l = log_lines();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(lines(l.end() - 2, l.end()), (lines{"Charger disconnected.", "Powering off."}));
}

INSTANTIATE_TEST_SUITE_P(
    States, BattChargemonPull,
    ::testing::Values(pull_case{"charging", {"battery volt 3900"}, "Starting charging at", "usb unplug"},
                      pull_case{"done", {"battery volt 4150"}, "Entering done state", "usb plug simple"},
                      pull_case{"error", {"battery volt 3900", "battery temp 70"}, "Error state", "usb unplug"},
                      pull_case{"no_battery", {"fault battery absent type"}, "No valid battery detected", "usb unplug"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
