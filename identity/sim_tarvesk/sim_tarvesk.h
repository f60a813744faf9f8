// This product's SIM driver: the card holder's detect switch on logical
// input 50, and the modem's SIM test 1 over the factory-test request
// channel (start, then status polls).
#pragma once

#include <cstdint>

constexpr uint32_t SIM_DETECT_INPUT = 50;
constexpr uint32_t SIM_CT_REPLY_LEN = 16;  // a valid reply, trailer removed
constexpr uint32_t SIM_CT_RSP = 80;
constexpr int SIM_CT_POLLS = 40;
constexpr uint32_t SIM_CT_FIRST_WAIT_US = 2000;
constexpr uint32_t SIM_CT_POLL_US = 100000;
extern const uint8_t sim_ct_start_req[8];   // 4b 0b 00 80 02 00 00 00
extern const uint8_t sim_ct_status_req[8];  // 4b 0b 00 80 03 00 00 00

// The reply's status word (bytes 10 and 11).
enum sim_ct_status : uint16_t { SIM_CT_DONE_MIN = 3, SIM_CT_PASSED = 4, SIM_CT_CANNOT_RUN = 5 };

void sim_tarvesk_init();  // drivers phase
int sim_tarvesk_detect(uint8_t* p_out);  // 1 with a card, 0 without
// Mode 1 only. The byte: 0 passed, 1 not passed (also still running after
// the last poll).
int sim_tarvesk_ct(uint8_t mode, uint8_t* p_out);
