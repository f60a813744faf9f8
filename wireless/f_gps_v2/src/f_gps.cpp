/*
 * Runs the grsd measurement through the GPS layer and prints its result. do_gps_grsd checks the
 * sample size and iteration count first, then lets the mode choose between starting a measurement
 * and fetching a result. No state is kept here between commands.
 */
#include "f_gps_v2/f_gps.h"

#include "gps/gps.h"

namespace {

const dcp_cmd_row f_gps_cmd_tab[] = {
    {"grsd", "(2,4)[,(1,2,4,8,16,32)][,(1-10)]", "%d,%d,%d", "grsd(mode,sampleSize,iterations)", do_gps_grsd,
     DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_gps_cmd_lnk;

constexpr const char* NAME = "grsd";
constexpr int MODE_TRIGGER = 2, MODE_MEASURE = 4;
constexpr uint32_t MAX_ITERATIONS = 10, MAX_SAMPLES = 32;

// Compared unsigned: a negative value is out of range too.
bool samples_ok(uint32_t n) { return n != 0 && n <= MAX_SAMPLES && (n & (n - 1)) == 0; }

} // namespace

void f_gps_init() { dcp_cmd_add(f_gps_cmd_tab, &f_gps_cmd_lnk); }

int do_gps_grsd(int id, unsigned action, int count, dcp_val* p_val)
{
    // Every action other than set gets the help text.
    if (action != DCP_SET) return dcp_help(id, NAME, {"GPS Test"});
    if (count < 1 || count > 3) return DCP_ERROR;
    int32_t mode = dcp_int(count, p_val, 0);
    uint32_t samples = dcp_uint(count, p_val, 1, 1);
    uint32_t iterations = dcp_uint(count, p_val, 2, 3);
    // Sizes are judged before the mode, so a command with both wrong is told about the size.
    if (iterations > MAX_ITERATIONS) {
        dcp_printf(id, NAME, "Max 10 iterations are allowed");
        return DCP_SYNTAX;
    }
    if (!samples_ok(samples)) {
        dcp_printf(id, NAME, "Sample size must be a power of two and max 32");
        return DCP_SYNTAX;
    }
    // The checks above make both casts lossless: at most 32 samples and 10 iterations.
    auto n = static_cast<uint16_t>(samples);
    auto it = static_cast<uint8_t>(iterations);
    switch (mode) {
    case MODE_TRIGGER:
        return dcp_answer(id, NAME, dcp_ok_if(gps_trigger_snr(n, it) == 0));
    case MODE_MEASURE: {
        uint32_t cno = 0, index = 0;
        if (gps_get_snr_v2(n, it, &cno, &index) != 0) return dcp_answer(id, NAME, DCP_ERROR);
        // cno is printed as tenths: 423 comes out as 42.3, followed by the index.
        dcp_printf(id, NAME, "%d.%d,%d", static_cast<int>(cno / 10), static_cast<int>(cno % 10),
                   static_cast<int>(index));
        return DCP_OK;
    }
    default:
        return dcp_answer(id, NAME, DCP_SYNTAX);
    }
}
