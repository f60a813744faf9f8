// SPMI back end over the kernel's debug attributes
// "/sys/kernel/debug/spmi/spmi-N/{address,count,data}". The three files of
// a bus are one shared sequence, so each access holds the bus's lock from
// the address write to the data access, and a masked write holds it across
// its read and write.
#pragma once

#include <cstdint>

void spmi_linux_init();  // drivers phase: attaches the back end

int spmi_linux_read(uint8_t bus, uint32_t addr, uint8_t* p_buf, uint32_t count);
int spmi_linux_write(uint8_t bus, uint32_t addr, const uint8_t* p_buf, uint32_t count);
int spmi_linux_masked_write(uint8_t bus, uint8_t mask, uint32_t addr, uint8_t value, uint32_t count);

// The steps, each one open, one read or write, one close; 1 or 0.
int spmi_linux_set_addr(uint8_t bus, uint32_t addr);
int spmi_linux_set_count(uint8_t bus, uint32_t count);
int spmi_linux_get_data(uint8_t bus, uint32_t addr, uint8_t* p_buf, uint32_t count);
int spmi_linux_set_data(uint8_t bus, const uint8_t* p_buf, uint32_t count);

// Registers a data text holds, as get_data parses it; 0 when the text is
// shorter than the read needs.
int spmi_linux_parse(char* p_text, uint32_t addr, uint8_t* p_buf, uint32_t count);
