// The USB greeting on the serial line as the cable is plugged and pulled,
// and the USB network interface brought up the first time only.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "station/station.h"

using station::milliseconds;
using station::service;

namespace {

const std::string greeting = "TP,OK\r\n";
const std::string rndis = "busybox ifconfig rndis0 192.168.100.100 up";

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

long rndis_runs(service& s)
{
    auto lines = s.console("shell");
    return std::count(lines.begin(), lines.end(), rndis);
}

TEST(UsbGreeting, ConfiguredAtStartThenEachReplug)
{
    auto s = service::start({.wait_tcp = true});
    ASSERT_TRUE(s && s->running());
    auto serial = s->serial();
    ASSERT_TRUE(serial);
    // Sent during start-up, before the loop ran.
    EXPECT_EQ(serial->read_until(greeting), greeting);
    EXPECT_EQ(rndis_runs(*s), 1);

    for (int i = 0; i < 2; ++i) {
        s->console("usb unplug");
        EXPECT_EQ(serial->read_for(milliseconds(200)), "");
        s->console("usb plug host");
        // 300 ms after the configured event, not before.
        EXPECT_EQ(serial->read_for(milliseconds(150)), "") << i;
        EXPECT_EQ(serial->read_until(greeting), greeting) << i;
    }
    EXPECT_EQ(rndis_runs(*s), 1);
    // Chargers do not configure USB: no greeting.
    s->console("usb plug wall");
    s->console("usb plug simple");
    EXPECT_EQ(serial->read_for(milliseconds(600)), "");
    EXPECT_EQ(s->stop(), 0);
}

TEST(UsbGreeting, UnpluggedAtStartGreetsOnThePlug)
{
    auto s = service::start({.scenario = {"usb unplug"}, .wait_tcp = true});
    ASSERT_TRUE(s && s->running());
    auto serial = s->serial();
    ASSERT_TRUE(serial);
    EXPECT_EQ(count_of(serial->read_for(milliseconds(700)), greeting), 0u);
    EXPECT_EQ(rndis_runs(*s), 0);
    s->console("usb plug host");
    EXPECT_EQ(serial->read_until(greeting), greeting);
    EXPECT_EQ(rndis_runs(*s), 1);
    EXPECT_EQ(s->stop(), 0);
}

// A disconnect indication while the file still says configured, right after
// a configured start, is a glitch: no disconnect, so no second greeting.
TEST(UsbGreeting, GlitchAfterAConfiguredStartIsIgnoredOnce)
{
    auto s = service::start({.wait_tcp = true});
    ASSERT_TRUE(s && s->running());
    auto serial = s->serial();
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->read_until(greeting), greeting);
    const std::string glitch = "uevent change@/devices/virtual/android_usb/android0 SUBSYSTEM=android_usb "
                               "USB_STATE=DISCONNECTED";
    const std::string configured = "uevent change@/devices/virtual/android_usb/android0 SUBSYSTEM=android_usb "
                                   "USB_STATE=CONFIGURED";
    s->console(glitch);
    s->console(configured);
    EXPECT_EQ(serial->read_for(milliseconds(700)), "");
    s->console(glitch);  // the second one counts
    s->console(configured);
    EXPECT_EQ(serial->read_until(greeting), greeting);
    EXPECT_EQ(s->stop(), 0);
}

} // namespace
