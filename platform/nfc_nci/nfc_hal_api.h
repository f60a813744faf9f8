// What the NFC stack asks of its hardware adaptation: the entry table its
// user hands to NFA_Init, and the events the adaptation reports back.
#pragma once

#include <stdint.h>

extern "C" {

// Events of the adaptation's event callback.
constexpr uint8_t HAL_NFC_OPEN_CPLT_EVT = 0;
constexpr uint8_t HAL_NFC_CLOSE_CPLT_EVT = 1;
constexpr uint8_t HAL_NFC_POST_INIT_CPLT_EVT = 2;
constexpr uint8_t HAL_NFC_STATUS_OK = 0;
constexpr uint8_t HAL_NFC_STATUS_FAILED = 1;

using tHAL_NFC_CBACK = void (*)(uint8_t event, uint8_t status);
using tHAL_NFC_DATA_CBACK = void (*)(uint16_t length, uint8_t* data);

// In this order; the last stays null.
struct tHAL_NFC_ENTRY {
    void (*initialize)(void);
    void (*terminate)(void);
    void (*open)(tHAL_NFC_CBACK cback, tHAL_NFC_DATA_CBACK data_cback);
    void (*close)(void);
    void (*core_initialized)(uint8_t* params);
    void (*write)(uint16_t length, uint8_t* data);
    uint8_t (*prediscover)(void);
    void (*control_granted)(void);
    void (*power_cycle)(void);
    void* reserved;
};

}  // extern "C"
