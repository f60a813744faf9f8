/*
 * Serves `ampc`: value 0 picks stop, start, id or status, and value 1 picks the amplifier for the
 * last two. Query and help are answered before the values are looked at. The amplifier calls
 * return 0 for success, which becomes DCP_OK.
 */
#include "f_amp/f_amp.h"

#include "amp/amp.h"
#include "audio_v2/audio.h"

namespace {

const dcp_cmd_row f_amp_cmd_tab[] = {
    {"ampc", "[(0-3),(1-2)]", "%v,%v", "ampc()", do_ampc, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_amp_cmd_lnk;
constexpr const char* AMPC = "ampc";

} // namespace

void f_amp_init() { dcp_cmd_add(f_amp_cmd_tab, &f_amp_cmd_lnk); }

int do_ampc(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_QUERY)
        return dcp_answer(id, AMPC, DCP_ERROR);
    if (action == DCP_HELP)
        return dcp_help(id, AMPC, {"Test smart amp"});
    if (count < 1 || count > 2)
        return dcp_answer(id, AMPC, DCP_SYNTAX);
    const auto act = static_cast<uint8_t>(dcp_uint(count, p_val, 0));
    const auto side = static_cast<uint8_t>(dcp_uint(count, p_val, 1));
    // Held until the answer has gone out, so no other command under the audio lock can come
    // between the amplifier call and its reply.
    std::lock_guard<std::mutex> g(audio_cmd_lock());
    switch (act) {
    case 0: return dcp_answer(id, AMPC, dcp_ok_if(amp_stop() == 0));
    case 1: return dcp_answer(id, AMPC, dcp_ok_if(amp_start() == 0));
    case 2: {
        // The count is tested as well as the side, since side was read above even when just one
        // value was given.
        if (count < 2 || (side != 1 && side != 2))
            return dcp_answer(id, AMPC, DCP_SYNTAX);
        uint8_t v = 0;
        if (amp_id(side, &v) != 0)
            return dcp_answer(id, AMPC, DCP_ERROR);
        dcp_printf(id, AMPC, "0x%02x", v);
        return DCP_OK;
    }
    case 3: {
        if (count < 2 || (side != 1 && side != 2))
            return dcp_answer(id, AMPC, DCP_SYNTAX);
        uint8_t b[2] = {};
        if (amp_status(side, b, 2) != 0)
            return dcp_answer(id, AMPC, DCP_ERROR);
        dcp_printf(id, AMPC, "0x%02x,0x%02x", b[0], b[1]);
        return DCP_OK;
    }
    default: return dcp_answer(id, AMPC, DCP_SYNTAX);
    }
}
