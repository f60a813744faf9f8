/*
 * Turns one command into gyroscope driver calls. The handler reads the action number, parses the
 * optional text once into a fields record, and a switch then runs the action with that record. The
 * same text part is converted to several types at once, and each action picks the reading it
 * needs. Replies without data go through blank, three-axis ones through triple.
 */
#include "f_gyro_v2/f_gyro.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/core_assert.h"
#include "gyro/gyro.h"
#include "scf/scf.h"

namespace {

const dcp_cmd_row f_gyro_cmd_tab[] = {
    {"gspt", "(0-9,0x20),(float|0-1),(float|0-4),(float|0-7)", "%v,%t", "gspt(act)", do_gyro_gspt,
     DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_gyro_cmd_lnk;

constexpr const char* NAME = "gspt";
constexpr int MAX_PARTS = 1024;

// What the text after the action gives; only 1 to 4 parts fill it.
struct fields {
    // The part count is stored even when it is out of range; the other fields then keep their
    // defaults, so callers test n or has_mode first.
    int n = 0;
    bool has_mode = false;
    int mode = 0;
    uint8_t flag = 0;
    float xyz[3] = {0, 0, 0};
    int range = 3;
    float temp = 0;
    int bandwidth = 5;
    int interval = 100;
};

// For "1,2,3" this gives mode 1, flag 1, xyz 1,2,3, range 2, temp 2 and bandwidth 3, while
// interval stays 100.
fields parse(char* p_text)
{
    fields f;
    if (p_text == nullptr) return f;
    // Static storage keeps 1024 pointers off the stack, and thread_local gives each calling thread
    // its own table.
    static thread_local char* part[MAX_PARTS];
    scf_clean(p_text, " ");
    f.n = scf_split(p_text, part, MAX_PARTS, ',');
    if (f.n < 1 || f.n > 4) return f;
    f.has_mode = true;
    f.mode = std::atoi(part[0]);
    // Keeps the low 8 bits: 257 gives flag 1 while mode stays 257. rates tests flag, capture tests
    // mode.
    f.flag = static_cast<uint8_t>(f.mode);
    // A part that is not a number leaves its 0 in place, because sscanf stores nothing without a
    // match.
    for (int i = 0; i < f.n && i < 3; ++i) std::sscanf(part[i], "%f", &f.xyz[i]);
    if (f.n > 1) {
        f.range = std::atoi(part[1]);
        std::sscanf(part[1], "%f", &f.temp);
    }
    if (f.n > 2) f.bandwidth = std::atoi(part[2]);
    if (f.n > 3) f.interval = std::atoi(part[3]);
    return f;
}

int blank(int id, int result) { return dcp_answer(id, NAME, result, DCP_BLANK); }

// Callers pass the driver call itself as ok and the array it fills as v. Arguments are evaluated
// before the body runs, so the values printed are the filled ones.
template <class T>
int triple(int id, int ok, const T* v)
{
    if (!ok) return blank(id, DCP_ERROR);
    dcp_printf(id, NAME, "%f,%f,%f", static_cast<double>(v[0]), static_cast<double>(v[1]),
               static_cast<double>(v[2]));
    return DCP_OK;
}

int rates(int id, const fields& f)
{
    double r[3] = {0, 0, 0};
    if (!f.has_mode) return triple(id, gyro_get(r), r);
    if (f.flag == 1) return triple(id, gyro_get_calibrated(r), r);
    return blank(id, DCP_SYNTAX);
}

int temperature(int id, const fields& f)
{
    if (f.n == 0) {
        float t = gyro_get_temp();
        if (std::isnan(t)) return blank(id, DCP_ERROR);  // not started
        dcp_printf(id, NAME, "%.3f", static_cast<double>(t));
        return DCP_OK;
    }
    if (f.n == 1) {
        // One driver call serves reading and setting: the query value goes in and t is read back.
        // The text part itself is not used.
        float t = GYRO_TEMP_QUERY;
        if (!gyro_rw_temp_ta(&t)) return blank(id, DCP_ERROR);
        dcp_printf(id, NAME, "%.3f", static_cast<double>(t));
        return DCP_OK;
    }
    // The second part is the new value: "1,25.5" passes 25.5.
    float t = f.temp;
    return blank(id, gyro_rw_temp_ta(&t) ? DCP_OK : DCP_ERROR);
}

int capture(int id, const fields& f)
{
    if (!f.has_mode) return blank(id, DCP_SYNTAX);
    if (f.mode == 0) {
        double a[3] = {0, 0, 0};
        return triple(id, gyro_acm_stop(a), a);
    }
    if (f.mode != 1) return blank(id, DCP_SYNTAX);
    // The timer service takes no zero delay: nothing is armed.
    if (f.interval < 1) return blank(id, DCP_SYNTAX);
    // The chain runs in this order and stops at the first result other than 1, so gyro_acm_start
    // is not reached when a setting was refused. "1,2,4,50" means range 2, bandwidth 4 and
    // interval 50; "1" alone uses 3, 5 and 100.
    if (gyro_set_range(static_cast<uint32_t>(f.range)) != 1 ||
        gyro_set_bandwidth(static_cast<uint32_t>(f.bandwidth)) != 1 ||
        gyro_acm_start(static_cast<uint32_t>(f.interval)) != 1)
        return blank(id, DCP_ERROR);
    dcp_empty(id, NAME);
    return DCP_OK;
}

}  // namespace

void f_gyro_init() { dcp_cmd_add(f_gyro_cmd_tab, &f_gyro_cmd_lnk); }

int do_gyro_gspt(int id, unsigned action, int count, dcp_val* p_val)
{
    if (count != 1 && count != 2) return blank(id, DCP_SYNTAX);
    const auto act = static_cast<uint16_t>(dcp_uint(count, p_val, 0));
    char* p_text = dcp_text(count, p_val, 1);
    const fields f = parse(p_text);
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Tests the gyro"});

    switch (act) {
    case 0:
        gyro_stop();
        return blank(id, DCP_OK);
    case 1:
        gyro_start();
        return blank(id, DCP_OK);
    case 2:
        return rates(id, f);
    case 3:
        dcp_printf(id, NAME, "0x%x", gyro_chip_id());
        return DCP_OK;
    case 4:
        if (f.n != 3) return blank(id, DCP_SYNTAX);
        return blank(id, gyro_offset_calibration(f.xyz[0], f.xyz[1], f.xyz[2]) ? DCP_OK : DCP_ERROR);
    case 5: {
        // Tests the pointer and not n, so text with too many parts is refused as well.
        if (p_text != nullptr) return blank(id, DCP_ERROR);
        gyro_selftest_rec rec = {};
        if (gyro_self_test(&rec) != 0) return blank(id, DCP_ERROR);
        dcp_printf(id, NAME, "0x%x", rec.code);
        return DCP_OK;
    }
    case 6: {
        float o[3] = {0, 0, 0};
        return triple(id, gyro_get_offset(o), o);
    }
    case 7:
        return temperature(id, f);
    case 8:
        return blank(id, gyro_init_ta() ? DCP_OK : DCP_ERROR);
    case 9:
        return capture(id, f);
    case 32: {
        uint32_t flag = 0;
        if (!gyro_backup(&flag)) return blank(id, DCP_ERROR);
        // Folds the flag to one bit: 6 is answered as 0x1.
        dcp_printf(id, NAME, "0x%x", flag != 0 ? 1u : 0u);
        return DCP_OK;
    }
    default:
        return blank(id, DCP_SYNTAX);
    }
}
