// Shared by the identity end-to-end tests: starting a phone with console
// lines run first, text as the trim console shows a unit, and the suite
// fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "power_station.h"
#include "station/station.h"

namespace ident {

inline std::unique_ptr<station::service> start(const std::vector<std::string>& scenario = {},
                                               const std::string& root = "")
{
    return station::service::start({.scenario = scenario, .wait_tcp = true, .root = root});
}

// A text and its NUL in hex.
inline std::string hex_z(const std::string& text)
{
    std::string s;
    char b[3];
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s + "00";
}

} // namespace ident

// One phone for a suite, a console per test (the power suites' fixture).
struct IdentStation : PowerStation {
    using PowerStation::row;
    // A console line whose answer must not be an error.
    static void con_ok(const std::string& line)
    {
        for (const std::string& l : svc->console(line)) EXPECT_NE(l.rfind("error", 0), 0u) << line << ": " << l;
    }
};
