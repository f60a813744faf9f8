// Camera module identity: the module's EEPROM through the camera layer, or
// the sensor's OTP and information byte through the ADC reader's camera
// operations. Runs on the caller's thread; keeps no state.
#pragma once

#include <cstdint>

// Type 1 or 2: the EEPROM (2048 bytes, size set) or the vendor code from
// the information byte; 3: the OTP bytes. 1 or 0.
int camera_traceability(uint32_t type, uint32_t* size, uint8_t* buf);
void camera_traceability_init();
