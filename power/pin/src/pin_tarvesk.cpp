// The pin map of the platform "tarvesk": outputs and inputs on the SoC
// GPIOs (group 0) and the PM8941 GPIOs (group 1).
#include "pin/pin.h"

namespace {

uint8_t tarvesk_rev;

constexpr uint16_t CFG = 8;

const pin_out_row pin_out_tarvesk[] = {
    {158, 1, 33, 2, 1, CFG, nullptr, nullptr},
    {69, 1, 23, 2, 0, CFG, nullptr, nullptr},   // nfcen
    {154, 1, 8, 2, 1, CFG, nullptr, nullptr},   // qlmsimvdd
    {159, 0, 16, 2, 1, CFG, nullptr, nullptr},
    {160, 0, 57, 2, 1, CFG, nullptr, nullptr},
    {161, 1, 24, 2, 0, CFG, nullptr, nullptr},
    {149, 0, 13, 2, 1, CFG, nullptr, nullptr},  // isdbpwr
    {150, 0, 14, 2, 1, CFG, nullptr, nullptr},  // modempwr
    {151, 1, 26, 2, 1, CFG, nullptr, nullptr},  // modemrst
    {163, 1, 32, 2, 1, CFG, nullptr, nullptr},
    {166, 1, 13, 2, 0, CFG, nullptr, nullptr},  // speaker amplifier supply
    {167, 0, 6, 2, 1, CFG, nullptr, nullptr},   // wireless charging control
    {168, 0, 7, 2, 1, CFG, nullptr, nullptr},
    {169, 0, 10, 2, 1, CFG, nullptr, nullptr},  // MHL/USB switch
    {170, 0, 11, 2, 1, CFG, nullptr, nullptr},
    {PIN_OUT_LAST, 0, 0, 0, 0, 0, nullptr, nullptr},
};

const pin_in_row pin_in_tarvesk[] = {
    {12, 6, 0, 1, CFG},   // slideopen
    {41, 1, 36, 1, CFG},  // sliderdet
    {13, 0, 62, 1, CFG},  // sddet
    {47, 0, 74, 0, 1},    // modelid
    {73, 1, 9, 0, CFG},
    {49, 0, 97, 1, CFG},  // rfid1
    {50, 0, 9, 1, CFG},   // rfid2
    {52, 0, 73, 1, CFG},  // rundells
    {53, 0, 65, 1, CFG},  // qlmintu
    {57, 1, 12, 1, CFG},  // RF band variant
    {62, 0, 77, 0, CFG},
    {68, 0, 34, 1, CFG},
    {4, 0, 24, 1, CFG},   // nfcirq
    {63, 1, 35, 1, CFG},
    {64, 0, 25, 1, CFG},
    {69, 0, 68, 1, CFG},
    {72, 0, 26, 1, CFG},
    {74, 1, 36, 1, CFG},
    {PIN_IN_LAST, 0, 0, 0, 0},
};

const pin_plat_tab pin_tab_tarvesk = {"tarvesk", pin_in_tarvesk, pin_out_tarvesk};

const pin_plat_tab* tarvesk_tab() { return &pin_tab_tarvesk; }
const pin_co tarvesk_co = {.tab_fn = tarvesk_tab};

}  // namespace

const pin_co* pin_tarvesk_co_get(uint8_t rev)
{
    tarvesk_rev = rev;
    return &tarvesk_co;
}
