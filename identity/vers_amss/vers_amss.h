// The modem firmware's version text, asked over the factory-test request
// channel: the 0x7C reply's text from byte 12, a comma, the 0x00 reply's
// text from byte 1. Empty while the channel is stopped.
#pragma once

#include <cstdint>

constexpr uint32_t VERS_AMSS_RSP = 8192;  // reply buffer
constexpr int VERS_AMSS_FIRST = 99;       // characters of the first text and its comma; the text is cut
constexpr int VERS_AMSS_SECOND = 19;      // characters of the second text

void vers_amss_init();  // drivers phase: attaches to the modem slot
const char* vers_amss_get(int type, uintptr_t arg, int type2);
