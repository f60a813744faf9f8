// The NFC hardware module's device ("nci"): the standard NCI entries and the
// vendor test entries of the PN547 module. Every entry takes the device first.
#pragma once

#include <stdint.h>

#include "hardware/hardware.h"

extern "C" {

#define NFC_NCI_CONTROLLER "nci"

using nfc_stack_callback_t = void (*)(uint8_t event, uint8_t status);
using nfc_stack_data_callback_t = void (*)(uint16_t length, uint8_t* data);

struct nfc_nci_device_t {
    hw_device_t common;
    // Standard entries. open answers at once and reports HAL_NFC_OPEN_CPLT_EVT
    // through p_cback later, from the module's own thread.
    int (*open)(const nfc_nci_device_t* dev, nfc_stack_callback_t p_cback,
                nfc_stack_data_callback_t p_data_cback);
    int (*write)(const nfc_nci_device_t* dev, uint16_t data_len, const uint8_t* p_data);
    int (*core_initialized)(const nfc_nci_device_t* dev, uint8_t* p_core_init_rsp_params);
    int (*pre_discover)(const nfc_nci_device_t* dev);
    int (*close)(const nfc_nci_device_t* dev);
    int (*control_granted)(const nfc_nci_device_t* dev);
    int (*power_cycle)(const nfc_nci_device_t* dev);
    // Vendor test entries; 0 is success where they give a status.
    uint32_t (*chip_id)(const nfc_nci_device_t* dev);
    int (*test_prep)(const nfc_nci_device_t* dev);
    int (*test_done)(const nfc_nci_device_t* dev);
    int (*swp_test)(const nfc_nci_device_t* dev, int sim);
    int (*antenna_test)(const nfc_nci_device_t* dev, uint8_t* params, uint8_t count, uint8_t result[16],
                        uint8_t* extra);
};

}  // extern "C"
