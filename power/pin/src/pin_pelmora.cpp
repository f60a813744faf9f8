// The pin map of the platform "pelmora": everything on SoC GPIO numbers.
#include "pin/pin.h"

namespace {

uint8_t pelmora_rev;

constexpr uint16_t CFG = 8;

// Fixes group 0 and count mode 2, so these outputs are written on each request without sharing,
// and none has a sequence.
constexpr pin_out_row out(uint32_t sig, uint16_t pin, uint32_t pol)
{
    return {sig, 0, pin, 2, pol, CFG, nullptr, nullptr};
}
constexpr pin_in_row in(uint32_t sig, uint16_t pin, uint32_t pol, uint16_t cfg = CFG)
{
    return {sig, 0, pin, pol, cfg};
}

// Row order is free, since pin_map_set files rows by signal number, but the closing row must stay
// last.
const pin_out_row pin_out_pelmora[] = {
    out(30, 3, 1),    out(158, 568, 1), out(69, 569, 1),  out(73, 20, 1),   out(154, 544, 1),
    out(159, 16, 1),  out(160, 57, 1),  out(161, 559, 0), out(149, 13, 1),  out(150, 14, 1),
    out(151, 561, 1), out(163, 567, 1), out(164, 564, 1), out(165, 565, 1),
    {PIN_OUT_LAST, 0, 0, 0, 0, 0, nullptr, nullptr},
};

// The first row is written out because in() can only produce group 0. Signal 47 has polarity 0 and
// replaces the default cfg with 1, so level 0 reads as active.
const pin_in_row pin_in_pelmora[] = {
    {12, PIN_GRP_NC, 0, 1, CFG},  // slideopen
    in(41, 62, 1), in(13, 38, 1), in(47, 65, 0, 1), in(65, 28, 1),  in(70, 33, 1),  in(71, 64, 1),
    in(49, 97, 1), in(50, 60, 1), in(51, 56, 1),    in(52, 63, 1),  in(53, 49, 1),  in(4, 21, 1),
    in(57, 50, 1), in(58, 51, 1), in(59, 52, 1),    in(61, 569, 1), in(62, 77, 0),  in(68, 34, 1),
    in(63, 78, 1), in(64, 25, 1), in(66, 169, 1),   in(67, 66, 1),  in(69, 68, 1),
    {PIN_IN_LAST, 0, 0, 0, 0},
};

const pin_plat_tab pin_tab_pelmora = {"pelmora", pin_in_pelmora, pin_out_pelmora};

const pin_plat_tab* pelmora_tab() { return &pin_tab_pelmora; }
const pin_co pelmora_co = {.tab_fn = pelmora_tab};

}  // namespace

// The same map is returned for every rev.
const pin_co* pin_pelmora_co_get(uint8_t rev)
{
    pelmora_rev = rev;
    return &pelmora_co;
}
