// The PM8941 registers the service's drivers and the emulated phone use:
// 20-bit SPMI addresses of bus 0 (slave id in the top bits).
#pragma once

#include <cstdint>

enum : uint32_t {
    // Charger: battery and input current limits, enables, presence.
    PM8941_CHG_BAT_ILIM = 0x1044,   // battery current limit, 50 mA steps
    PM8941_CHG_CTRL = 0x1049,       // bit 7 enable, bit 0 stop
    PM8941_USB_STS = 0x1308,        // bits 0-1 charger presence
    PM8941_USB_CTRL = 0x1340,
    PM8941_USB_ILIM = 0x1344,
    PM8941_VBUS_CTRL = 0x1347,
    PM8941_USB_SEC_ACCESS = 0x13D0, // 0xA5 unlocks the next write of a locked register
    PM8941_USB_COMP_OVR = 0x13EA,
    PM8941_OTG = 0x1348,            // bit 0 the OTG VBUS output
    PM8941_DC_ILIM = 0x1444,
    // The flash boost.
    PM8941_BOOST_STS = 0x1508,      // bit 7 good
    PM8941_BOOST_VSET = 0x1541,     // 0x20: 5 V
    PM8941_BOOST_ADAPTIVE = 0x1544,
    PM8941_BOOST_EN = 0x1546,       // bit 7 enable
    // The power key: its two reset timers and the reset enable (bit 7).
    PM8941_PON_KPDPWR_S1_TIMER = 0x844,
    PM8941_PON_KPDPWR_S2_TIMER = 0x845,
    PM8941_PON_KPDPWR_S2_CTL = 0x847,
    // The display backlight's LED string test.
    PM8941_WLED_TEST_SEL = 0x1D814,   // 2: latch the selected string's state
    PM8941_WLED_TEST_EN = 0x1D815,    // 2: string test mode on, 0: off
    PM8941_WLED_TEST_STS = 0x1D818,   // bit 1: the selected string is open or short
    PM8941_WLED_STRING_SEL = 0x1D848, // the string under test, 0: none
    PM8941_WLED_TEST_CFG = 0x1D84D,
    // The backup capacitor's charger.
    PM8941_BCAP_CTRL = 0x2845,
    // OTG boost controls of the second slave.
    PM8941_OTG_BOOST1 = 0x18345,
    PM8941_OTG_BOOST2 = 0x18346,
    PM8941_OTG_BOOST3_VSET = 0x1A041,
    PM8941_OTG_BOOST3 = 0x1A046,
    // The camera flash LED block: two LEDs, torch and flash modes, a
    // software or an external strobe.
    PM8941_FLASH_BASE = 0x1D300,
    PM8941_FLASH_TYPE = 0x1D304,
    PM8941_FLASH_SUBTYPE = 0x1D305,
    PM8941_FLASH_STATUS = 0x1D308,     // LED faults seen while driven; 0 healthy
    PM8941_FLASH_SAFETY_TMR = 0x1D340, // bits 0-6: a flash pulse of (n + 1) * 10 ms
    PM8941_FLASH_MAX_CURR = 0x1D341,
    PM8941_FLASH_LED0_CURR = 0x1D342,
    PM8941_FLASH_LED1_CURR = 0x1D343,
    PM8941_FLASH_CLAMP_CURR = 0x1D344,
    PM8941_FLASH_EN = 0x1D346,         // bit 7 the module, bits 5-6 the LEDs
    PM8941_FLASH_STROBE = 0x1D347,     // bits 6-7 strobe the LEDs, bits 0-2 by the external line
    PM8941_FLASH_TMR_CTRL = 0x1D348,   // bits 0-1: 3 torch, 0 flash
    PM8941_FLASH_WDOG_TMR = 0x1D349,
    PM8941_FLASH_HEADROOM = 0x1D34A,
    PM8941_FLASH_STARTUP_DLY = 0x1D34B,
    PM8941_FLASH_MASK_EN = 0x1D34C,
    PM8941_FLASH_VREG_OK = 0x1D34F,
    PM8941_FLASH_FAULT_DET = 0x1D351,  // bit 7: set by a stop, cleared by a start
    PM8941_FLASH_RAMP = 0x1D354,
    PM8941_FLASH_LAST = 0x1D35A,
    // GPIOs 1-36 and MPPs 1-8: one 0x100 block each from these bases.
    PM8941_MPP_BASE = 0xA000,
    PM8941_GPIO_BASE = 0xC000,
    PM8941_PIN_STRIDE = 0x100,
    PM8941_PIN_STATUS1 = 0x08,      // bit 0 the level, bit 7 enabled
    PM8941_PIN_MODE_CTL = 0x40,     // bits 4-6 mode, bit 0 invert
    PM8941_PIN_DIG_VIN_CTL = 0x41,  // the supply
};

// A register of GPIO n (1-36) or MPP n (1-8).
constexpr uint32_t pm8941_gpio_reg(int n, uint32_t off) { return PM8941_GPIO_BASE + static_cast<uint32_t>(n - 1) * PM8941_PIN_STRIDE + off; }
constexpr uint32_t pm8941_mpp_reg(int n, uint32_t off) { return PM8941_MPP_BASE + static_cast<uint32_t>(n - 1) * PM8941_PIN_STRIDE + off; }
