// Shared by the identity end-to-end tests: starting a phone with console
// lines run first, and text as the trim console shows a unit.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "station/fixture.h"

namespace ident {

inline std::unique_ptr<station::service> start(const std::vector<std::string>& scenario = {},
                                               const std::string& root = "")
{
    return station::start_phone(scenario, root);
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
