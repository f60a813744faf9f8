/*
 * Turns battery readings into a charge percentage. Readings pass through one table of slots, which
 * starts with the default readers below and takes over the slots a driver attaches. The default
 * capacity reader calls back through that same table for voltage and current, corrects the voltage
 * for the drop over the internal resistance, and looks the result up in the open-circuit table
 * that algorithm, model and type select. battery_init must come before a driver attaches, or it
 * discards the driver's slots.
 */
#include "battery/battery.h"

#include <fcntl.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "adcr/adcr.h"
#include "os/os.h"

// mV:percent, each table up to its ending entry, zero-filled after it.
const battery_ocv ocv_voltage_tbl[OCV_ALG1_MODELS][OCV_ALG1_ENTRIES] = {
    {{4228, 100}, {4172, 99}, {4122, 96}, {4036, 87}, {3920, 71}, {3873, 63}, {3832, 54}, {3806, 46},
     {3782, 37}, {3761, 28}, {3742, 22}, {3727, 18}, {3684, 12}, {3665, 9}, {3644, 6}, {3595, 5},
     {3544, 4}, {3411, 2}, {3180, 0}, {3060, 0}},
    {{4293, 100}, {4211, 99}, {4116, 90}, {4042, 82}, {3962, 72}, {3916, 65}, {3879, 59}, {3843, 51},
     {3803, 41}, {3774, 31}, {3738, 22}, {3707, 17}, {3677, 14}, {3649, 10}, {3613, 7}, {3553, 4},
     {3415, 2}, {3120, 0}},
    {{4332, 100}, {4258, 95}, {4201, 90}, {4147, 85}, {4096, 80}, {4049, 75}, {4005, 70}, {3967, 65},
     {3929, 60}, {3880, 55}, {3847, 50}, {3825, 45}, {3807, 40}, {3793, 35}, {3782, 30}, {3763, 25},
     {3744, 20}, {3720, 15}, {3687, 10}, {3684, 9}, {3681, 8}, {3678, 7}, {3674, 6}, {3665, 5},
     {3646, 4}, {3607, 3}, {3554, 2}, {3489, 1}, {3000, 0}},
};

const battery_ocv ocv_voltage_tbl_co_3250[OCV_ALG2_TYPES][OCV_ALG2_ENTRIES] = {
    {{4171, 100}, {4114, 95}, {4009, 83}, {3947, 74}, {3907, 67}, {3863, 59}, {3830, 56}, {3813, 53},
     {3791, 46}, {3771, 33}, {3754, 25}, {3735, 20}, {3717, 17}, {3681, 13}, {3664, 8}, {3651, 6},
     {3635, 5}, {3560, 3}, {3408, 1}, {3247, 0}},
    {{4161, 100}, {4124, 98}, {4044, 90}, {4003, 85}, {3966, 80}, {3933, 75}, {3888, 67}, {3849, 60},
     {3813, 55}, {3787, 47}, {3772, 30}, {3751, 25}, {3718, 20}, {3681, 16}, {3660, 14}, {3589, 10},
     {3546, 7}, {3495, 4}, {3404, 2}, {3250, 0}},
};

namespace {

constexpr int32_t ADC_CH_VBAT = 10, ADC_CH_THERM = 11;
constexpr size_t PATH_MAX_LEN = 64, TEXT_MAX = 31;

const battery_cfg_t cfg_default = {1, 1, 200, nullptr, nullptr};
battery_cfg_t cfg = cfg_default;

const battery_co_t co_default = {
    .read_voltage = battery_voltage,
    .read_current = battery_current,
    .read_capacity = battery_capacity,
    .read_type = battery_type,
    .read_temp = battery_temp,
    .read_temp_mv = battery_temp_mv,
};
// No slot is ever empty: it starts from the defaults and attaching skips null entries, so the
// readers call through it unchecked.
battery_co_t co = co_default;

// Reads up to TEXT_MAX bytes of a configured file; paths are cut to 63.
bool read_cfg_file(const char* path, char* text)
{
    char p[PATH_MAX_LEN];
    std::strncpy(p, path, sizeof p - 1);
    p[sizeof p - 1] = '\0';
    int fd = os_open(p, O_RDONLY);
    if (fd < 0)
        return false;
    ssize_t n = os_read(fd, text, TEXT_MAX);
    os_close(fd);
    if (n < 0)
        return false;
    // Callers pass TEXT_MAX + 1 bytes, which leaves room for this terminator after a full read.
    text[n] = '\0';
    return true;
}

// V is the open-circuit voltage; capacity by the table walk.
int32_t lookup(const battery_ocv* tbl, int32_t v)
{
    int i = 0;
    // The walk has no bound of its own and relies on an entry with capacity 0 to stop it.
    for (; tbl[i].pct != 0; ++i) {
        if (tbl[i].mv > v)
            continue;
        if (i == 0)
            return tbl[0].pct == 100 ? 100 : 0;
        const battery_ocv& low = tbl[i];
        const battery_ocv& high = tbl[i - 1];
        // The entry before was skipped, so v lies from low.mv up to just under high.mv and the
        // differences stay non-negative. On model 1, 3950 mV falls between 3920:71 and 4036:87,
        // giving 71 + 16 x 30 / 116 = 75, truncated.
        uint32_t num = static_cast<uint32_t>(high.pct - low.pct) * static_cast<uint32_t>(v - low.mv);
        return low.pct + static_cast<int32_t>(num / static_cast<uint32_t>(high.mv - low.mv));
    }
    // Below the last walked entry the answer is 0 without interpolating: model 1 gives 2 at 3411
    // mV and 0 at 3410. Only a table whose last walked entry is 100 would give 100.
    return i > 0 && tbl[i - 1].pct == 100 ? 100 : 0;
}

int32_t ocv_of(int32_t mv, int32_t ma)
{
    // A discharge current is negative, so the drop is added back: 3900 mV at -100 mA over 200
    // milliohm is 3920 mV. The product is taken in 64 bits so that it can't overflow.
    return mv - static_cast<int32_t>(static_cast<int64_t>(ma) * cfg.ires / 1000);
}

int read_adc(int32_t ch, uint32_t mode, int32_t* p_out)
{
    int32_t v = 0;
    if (adcr_read(ch, mode, &v) != ADCR_OK)
        return 0;
    *p_out = v;
    return 1;
}

} // namespace

void battery_init()
{
    cfg = cfg_default;
    co = co_default;
}

void battery_set_cfg(const battery_cfg_t* p_cfg)
{
    if (p_cfg->algorithm) cfg.algorithm = p_cfg->algorithm;
    if (p_cfg->model) cfg.model = p_cfg->model;
    if (p_cfg->ires) cfg.ires = p_cfg->ires;
    // Only the pointer is kept, so the text must outlive its use here; a path once set is cleared
    // by battery_init alone.
    if (p_cfg->type_file) cfg.type_file = p_cfg->type_file;
    if (p_cfg->temp_file) cfg.temp_file = p_cfg->temp_file;
}

const battery_cfg_t* battery_get_cfg() { return &cfg; }

void battery_cmd_co_attach(const battery_co_t* p_co)
{
    if (p_co->read_voltage) co.read_voltage = p_co->read_voltage;
    if (p_co->read_current) co.read_current = p_co->read_current;
    if (p_co->read_capacity) co.read_capacity = p_co->read_capacity;
    if (p_co->read_type) co.read_type = p_co->read_type;
    if (p_co->read_temp) co.read_temp = p_co->read_temp;
    if (p_co->read_temp_mv) co.read_temp_mv = p_co->read_temp_mv;
}

int battery_read_voltage(int32_t* p_mv) { return co.read_voltage(p_mv); }
int battery_read_current(int32_t* p_ma) { return co.read_current(p_ma); }
int battery_read_capacity(int32_t* p_pct, int32_t* p_mv, int32_t* p_ma) { return co.read_capacity(p_pct, p_mv, p_ma); }
int battery_read_temp_mv(int32_t* p_mv) { return co.read_temp_mv(p_mv); }

int battery_read_type(uint32_t* p_type)
{
    if (!cfg.type_file) {
        *p_type = 1;
        return 1;
    }
    return co.read_type(p_type);
}

// The slot is used only with a file configured; without one an attached read_temp is not called.
int battery_read_temp(int32_t* p_temp)
{
    if (cfg.temp_file)
        return co.read_temp(p_temp);
    return read_adc(ADC_CH_THERM, ADCR_PHYS, p_temp);
}

int battery_alg_calc_capacity(uint32_t type, int32_t mv, int32_t ma, int32_t* p_pct)
{
    switch (cfg.algorithm) {
    case 1: return battery_alg1_calc_capacity(type, mv, ma, p_pct);
    case 2: return battery_alg2_calc_capacity(type, mv, ma, p_pct);
    default: return 0;
    }
}

int battery_alg1_calc_capacity(uint32_t type, int32_t mv, int32_t ma, int32_t* p_pct)
{
    // These refusals leave *p_pct untouched, unlike the one for a battery that isn't discharging,
    // which writes 0.
    if (cfg.model == 0 || cfg.model > OCV_ALG1_MODELS || type != 1)
        return 0;
    if (ma >= 0) {
        // Only a discharging battery shows its open-circuit voltage.
        *p_pct = 0;
        return 0;
    }
    *p_pct = lookup(ocv_voltage_tbl[cfg.model - 1], ocv_of(mv, ma));
    return 1;
}

int battery_alg2_calc_capacity(uint32_t type, int32_t mv, int32_t ma, int32_t* p_pct)
{
    if (type != 1 && type != 2)
        return 0;
    *p_pct = lookup(ocv_voltage_tbl_co_3250[type - 1], ocv_of(mv, ma));
    return 1;
}

int battery_voltage(int32_t* p_mv) { return read_adc(ADC_CH_VBAT, ADCR_MV, p_mv); }

// With this default, battery_capacity fails until a driver attaches a current reader.
int battery_current(int32_t*) { return 0; }

int battery_temp_mv(int32_t* p_mv) { return read_adc(ADC_CH_THERM, ADCR_MV, p_mv); }

int battery_capacity(int32_t* p_pct, int32_t* p_mv, int32_t* p_ma)
{
    int32_t mv = 0, ma = 0;
    uint32_t type = 0;
    // All three must succeed, even when the caller's values then replace the measured ones.
    if (!battery_read_voltage(&mv) || !battery_read_current(&ma) || !battery_read_type(&type))
        return 0;
    if (p_mv) {
        if (*p_mv == 0)
            *p_mv = mv;
        else
            mv = *p_mv;
    }
    if (p_ma) {
        if (*p_ma == 0)
            *p_ma = ma;
        else
            ma = -*p_ma;
    }
    return battery_alg_calc_capacity(type, mv, ma, p_pct);
}

// Never answers 2; an unknown battery gives type 0, which both algorithms refuse.
int battery_type(uint32_t* p_type)
{
    char text[TEXT_MAX + 1];
    if (!cfg.type_file || !read_cfg_file(cfg.type_file, text))
        return 0;
    // Kernel attributes end with a line feed; the name is what counts.
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n')
        text[n - 1] = '\0';
    *p_type = strcasecmp(text, "Unknown") == 0 ? 0 : 1;
    return 1;
}

// Text without a leading number reads as 0 and still succeeds; the division cuts toward zero, so
// -105 gives -10.
int battery_temp(int32_t* p_temp)
{
    char text[TEXT_MAX + 1];
    if (!cfg.temp_file || !read_cfg_file(cfg.temp_file, text))
        return 0;
    *p_temp = static_cast<int32_t>(std::strtol(text, nullptr, 10)) / 10;
    return 1;
}
