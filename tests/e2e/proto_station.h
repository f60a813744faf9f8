// Helpers shared by the protocol end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "station/station.h"

// Start-up may still write to the serial line (the USB greeting) after the
// TCP console accepts: skip up to the answer of a first command.
inline void skip_startup_output(station::conn& c)
{
    ASSERT_TRUE(c.send("CASE?\r"));
    const std::string want = "CASE:false,OK\r\n";
    std::string got = c.read_until(want);
    ASSERT_TRUE(got.size() >= want.size() && got.compare(got.size() - want.size(), want.size(), want) == 0) << got;
}
