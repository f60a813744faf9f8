// The Diag logging record of the modem platform: a process joins it once,
// then sends formatted lines, each with its constant message record.
#pragma once

#include <cstdint>

// Subsystem ids and masks of the records.
constexpr uint16_t MSG_SSID_LINUX_DATA = 65;
constexpr uint32_t MSG_LEGACY_MED = 4;
constexpr uint32_t MSG_LEGACY_HIGH = 8;

struct msg_const_type {
    uint16_t line;
    uint16_t ss_id;
    uint32_t ss_mask;
    const char* fmt;
    const char* fname;
};

// Non-zero on success. The argument is unused (NULL).
int Diag_LSM_Init(uint8_t* unused);
// Formats with the record's format and sends the line.
void msg_sprintf(const msg_const_type* rec, ...);
