/*
 * Translates the audio test commands into engine calls. Each handler deals with query and help,
 * checks its values, packs them into a 32-bit word or a small record, and calls the engine under
 * audio_cmd_lock(). For aloop the word from f_audio_get_aloop_path is matched by aloop_run to pick
 * the call; gain and again share the packing in f_audio_set_gain_path. Engine results are mostly 0
 * for success and pass through f_audio_resp_conv or a direct test. No state is kept here between
 * commands besides the registration link.
 */
#include "f_audio_v2/f_audio.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <span>

#include "audio_v2/audio.h"
#include "scf/scf.h"

namespace {

const dcp_cmd_row f_audio_cmd_tab[] = {
    {"aloop", "[(0-8)[,(0-5)][,[(0,1)][(0x1-0xFFFF)]]]", "%v,%v,%v,%v", "aloop(set)", do_aloop, DCP_GRP_PRODUCTION},
    {"again", "", "%v,%v,%v", "again()", do_again, DCP_GRP_PRODUCTION},
    {"gain", "", "%v,%v,%v,%v", "gain()", do_gain, DCP_GRP_PRODUCTION},
    {"aurst", "(0-2)", "%v", "aurst()", do_aurst, DCP_GRP_PRODUCTION},
    {"ajdt", "[(0)]", "%v", "ajdt()", do_ajdt, DCP_GRP_PRODUCTION},
    {"tgen", "(0-1)[,(0x1-0xFFFF),[(0-5)]", "%v,%v,%v", "tgen()", do_tgen, DCP_GRP_PRODUCTION},
    {"adump", "", "%v", "adump()", do_adump, DCP_GRP_PRODUCTION},
    {"aupth", "[(0-1),(0-4)[,(0-1)]]", "%v,%v", "aupth()", do_aupth, DCP_GRP_PRODUCTION},
    {"arec", "(1-2)", "%d", "arec()", do_arec, DCP_GRP_PRODUCTION},
    {"aplay", "(0-1)", "%d", "aplay()", do_aplay, DCP_GRP_PRODUCTION},
    {"aucal", "(0-1),(1-2),(0-0xFFFF)", "%v,%v,%t", "aucal()", do_aucal, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_audio_cmd_lnk;

constexpr const char* ALOOP = "aloop";
constexpr const char* GAIN = "gain";
constexpr const char* AGAIN = "again";
constexpr const char* AURST = "aurst";
constexpr const char* AJDT = "ajdt";
constexpr const char* TGEN = "tgen";
constexpr const char* ADUMP = "adump";
constexpr const char* AREC = "arec";
constexpr const char* APLAY = "aplay";
constexpr const char* AUCAL = "aucal";
// Lies among the engine's own result codes on purpose of the mapping: f_audio_resp_conv turns it
// into DCP_SYNTAX.
constexpr int NOT_HANDLED = -9;

uint32_t byte(int count, const dcp_val* v, int i) { return dcp_uint(count, v, i) & 0xff; }

// Builds the aloop code word with the test in the top byte. A lone 5 gives 0x05ffffff, all lower
// bits set. Three and four values give the same word, as the fourth is read separately by
// aloop_run. Any other count gives 0, which do_aloop refuses.
uint32_t f_audio_get_aloop_path(int count, const dcp_val* v)
{
    switch (count) {
    case 1: return byte(count, v, 0) << 24 | 0x00ffffffu;
    case 2: return audio_word(byte(count, v, 0), byte(count, v, 1), AUDIO_NO_ACTION);
    case 3:
    case 4: return audio_word(byte(count, v, 0), byte(count, v, 1), dcp_uint(count, v, 2) & 0xffff);
    default: return 0;
    }
}

// One byte each, test on top: 1, 3, 5, 1 packs to 0x01030501. Higher bits of a value are cut off,
// so they cannot spill into its neighbour.
uint32_t f_audio_set_gain_path(uint32_t test, uint32_t path, uint32_t step, uint32_t second)
{
    return (test & 0xff) << 24 | (path & 0xff) << 16 | (step & 0xff) << 8 | (second & 0xff);
}

uint32_t f_audio_get_gain_path(int count, const dcp_val* v)
{
    if (count < 1 || count > 4)
        return 0;
    // Bytes that were not given stay 0xff: the values 1, 2, 3 pack to 0x010203ff.
    uint32_t b[4] = {0xff, 0xff, 0xff, 0xff};
    for (int i = 0; i < count; ++i)
        b[i] = byte(count, v, i);
    return f_audio_set_gain_path(b[0], b[1], b[2], b[3]);
}

// Chooses the engine call from the test number and the packed word. The caller must hold
// audio_cmd_lock(). results is written, if at all, by the two stop calls of tests 2 and 3.
int aloop_run(uint32_t word, int count, const dcp_val* v, int32_t* results)
{
    const uint32_t test = dcp_uint(count, v, 0);
    const uint32_t action = word & 0xffff;
    // Leaves out the path byte, so tests 2 and 3 match on test and action whatever the path is.
    const uint32_t masked = word & 0x0f00ffffu;
    switch (test) {
    case 1: {
        const uint32_t divisor = count == 4 ? dcp_uint(count, v, 3) : 0;
        // Comes before the action checks: with a path nibble of 0 the generator is initialised
        // whatever the action. A lone 1 gives 0x01ffffff, whose path nibble is f and whose action
        // is 0xffff, so it matches none of the three and ends as NOT_HANDLED.
        if ((word & 0x0f0f0000u) == 0x01000000u)
            return audio_tgen_init(word, divisor);
        if (action == 0)
            return audio_tgen_stop(word);
        if (action == 1)
            return audio_tgen_start(word);
        return NOT_HANDLED;
    }
    case 2:
    case 3: {
        // Tests 2 and 3 take the same actions; 3 uses the calls that run generator and analyser
        // together.
        const bool both = test == 3;
        if (masked == audio_word(test, 0, 1))
            return both ? audio_tgen_auan_start(word) : audio_auan_start(word);
        if (masked == audio_word(test, 0, AUDIO_NO_ACTION))
            return both ? audio_tgen_auan_init(word) : audio_auan_init(word);
        if (masked == audio_word(test, 0, 0))
            return both ? audio_tgen_auan_stop(word, results) : audio_auan_stop(word, results);
        return NOT_HANDLED;
    }
    case 5:
    case 6:
    case 7: return audio_loopback(word);
    case 8: {
        // The whole word is compared here, so a stray path or action is refused instead of being
        // masked away.
        if (word == audio_word(8, 0, AUDIO_NO_ACTION))
            return audio_path_stop(word);
        if (word != audio_word(8, 1, AUDIO_NO_ACTION))
            return NOT_HANDLED;
        int r = audio_loopback(word);
        // The gains are loaded once the loopback is up; if it failed, its own code is returned and
        // no calibration is run.
        if (r == 0) {
            // Both channels' ANC gains from the trim area.
            audio_cal_rec c1 = {1, 1, 0, 0, 0};
            audio_calibrate(&c1);
            audio_cal_rec c2 = {2, 1, 0, 0, 0};
            r = audio_calibrate(&c2);
        }
        return r;
    }
    default: return NOT_HANDLED;
    }
}

} // namespace

void f_audio_init() { dcp_cmd_add(f_audio_cmd_tab, &f_audio_cmd_lnk); }

// Maps engine results to command results. The three named codes keep their meaning; any other
// nonzero value, positive ones included, becomes DCP_ERROR.
int f_audio_resp_conv(int r)
{
    switch (r) {
    case 0: return DCP_OK;
    case -9: return DCP_SYNTAX;
    case -8: return DCP_NOT_FOUND;
    case -7: return DCP_BLOCKED;
    default: return DCP_ERROR;
    }
}

int do_aloop(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_QUERY)
        return DCP_ERROR;
    const uint32_t word = f_audio_get_aloop_path(count, p_val);
    if (word == 0)
        return dcp_answer(id, ALOOP, DCP_ERROR);
    if (action == DCP_HELP)
        return dcp_help(id, ALOOP, {"Audio loop control"});
    // -1 marks "nothing measured": the numbers are printed only if the engine call replaced the
    // first one, otherwise the answer is empty.
    int32_t results[3] = {-1, -1, -1};
    int r;
    {
        // The inner block releases the lock before the answer is sent, so a slow console does not
        // hold up other audio commands.
        std::lock_guard<std::mutex> g(audio_cmd_lock());
        r = f_audio_resp_conv(aloop_run(word, count, p_val, results));
    }
    if (results[0] != -1)
        dcp_printf(id, ALOOP, "%d,%d,%d", results[0], results[1], results[2]);
    else
        dcp_empty(id, ALOOP);
    return r;
}

int do_gain(int id, unsigned action, int count, dcp_val* p_val)
{
    if (count <= 2)
        return dcp_answer(id, GAIN, DCP_ERROR);
    if (action == DCP_QUERY)
        return dcp_answer(id, GAIN, DCP_ERROR);
    if (action == DCP_HELP)
        return dcp_help(id, GAIN, {"Configure audio gains both input and output"});
    const uint32_t g = f_audio_get_gain_path(count, p_val);
    // The same value array seen as plain machine words; some gain calls take it beside the packed
    // word. Index 0 is still the test number.
    const auto* vals = reinterpret_cast<const uintptr_t*>(p_val);
    int r;
    {
        std::lock_guard<std::mutex> l(audio_cmd_lock());
        // Tests without a gain call, such as 4 and 7, fall to NOT_HANDLED and are answered as a
        // syntax error.
        switch (dcp_uint(count, p_val, 0)) {
        case 1: r = audio_tgen_gain(g); break;
        case 2: r = audio_auan_gain(g); break;
        case 3: r = audio_tgen_auan_gain(g, reinterpret_cast<uintptr_t>(vals)); break;
        case 5: r = audio_lb_sp_gain(g, vals); break;
        case 6: r = audio_lb_mic_gain(g, vals); break;
        case 8: r = audio_anc_gain(g, vals); break;
        default: r = NOT_HANDLED; break;
        }
    }
    return dcp_answer(id, GAIN, f_audio_resp_conv(r));
}

// Sets a whole group of gains with one command. The first value picks the outputs (1) or the
// inputs (0), and the next three are spread over the paths of that list, which is then run in
// order.
int do_again(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_QUERY)
        return dcp_answer(id, AGAIN, DCP_ERROR);
    if (action == DCP_HELP)
        return dcp_help(id, AGAIN, {"Configure audio gains both input and output"});
    if (count != 5)
        return dcp_answer(id, AGAIN, DCP_SYNTAX);
    const uint32_t v2 = dcp_uint(count, p_val, 1), v3 = dcp_uint(count, p_val, 2), v4 = dcp_uint(count, p_val, 3);
    struct step {
        int (*fn)(uint32_t);
        uint32_t test, path, s, second;
    };
    // Gives the two-argument call the one-argument shape of step::fn; it captures nothing, so it
    // converts to a plain function pointer.
    auto combined = [](uint32_t g) { return audio_tgen_auan_gain(g, 0); };
    // The second value feeds one path, the third two, and the fourth four: 4 and 5 of test 1, then
    // 1 and 2 of test 3.
    const step outputs[] = {{audio_tgen_gain, 1, 3, v2, 1}, {audio_tgen_gain, 1, 1, v3, 1},
                            {audio_tgen_gain, 1, 2, v3, 1}, {audio_tgen_gain, 1, 4, v4, 1},
                            {audio_tgen_gain, 1, 5, v4, 1}, {combined, 3, 1, v4, 1},
                            {combined, 3, 2, v4, 1}};
    // In the test 3 rows the step byte is fixed at 1 and the third value travels in the lowest
    // byte: a value of 7 on path 1 packs to 0x03010107.
    const step inputs[] = {{audio_auan_gain, 2, 1, v2, 1}, {combined, 3, 1, 1, v3}, {combined, 3, 2, 1, v3},
                           {audio_auan_gain, 2, 2, v4, 1}};
    const uint32_t which = dcp_uint(count, p_val, 0);
    if (which > 1)
        return DCP_ERROR;
    // Held over the whole list, so no other command under this lock runs between two steps.
    std::lock_guard<std::mutex> l(audio_cmd_lock());
    const std::span<const step> steps = which == 1 ? std::span<const step>(outputs) : std::span<const step>(inputs);
    // Stops at the first failure; the steps before it stay applied.
    for (const step& s : steps)
        if (s.fn(f_audio_set_gain_path(s.test, s.path, s.s, s.second)) != 0)
            return DCP_ERROR;
    return dcp_answer(id, AGAIN, DCP_OK);
}

int do_aurst(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_QUERY)
        return dcp_answer(id, AURST, DCP_ERROR);
    if (action == DCP_HELP)
        return dcp_help(id, AURST, {"Audio Reset"});
    const uint32_t mode = dcp_uint(count, p_val, 0);
    if (count != 1 || (mode != 0 && mode != 3))
        return dcp_answer(id, AURST, DCP_SYNTAX);
    const audio_mode_rec rec = {static_cast<uint16_t>(mode)};
    std::lock_guard<std::mutex> l(audio_cmd_lock());
    // audio_reset reports success as nonzero, the reverse of the calls that go through
    // f_audio_resp_conv, so its result must not be passed there.
    return dcp_answer(id, AURST, audio_reset(&rec) != 0 ? DCP_OK : DCP_ERROR);
}

int do_ajdt(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_QUERY)
        return dcp_answer(id, AJDT, DCP_SYNTAX);
    if (action == DCP_HELP)
        return dcp_help(id, AJDT, {"Audio Jack connectivity test"});
    const uint32_t mode = dcp_uint(count, p_val, 0);
    if (count < 1 || mode > 1)
        return dcp_answer(id, AJDT, DCP_SYNTAX);
    int r;
    {
        std::lock_guard<std::mutex> l(audio_cmd_lock());
        r = ajdt_detect();
    }
    // Mode 0 reduces the result to 0 or 1, mode 1 shows its low byte. A result of 2 therefore
    // prints 0x1 with DCP_OK in mode 0, but 0x2 with DCP_ERROR in mode 1.
    const unsigned shown = mode == 0 ? (r != 0 ? 1u : 0u) : static_cast<unsigned>(r) & 0xff;
    dcp_printf(id, AJDT, "0x%01x", shown);
    return shown == 2 ? DCP_ERROR : DCP_OK;
}

int do_tgen(int id, unsigned, int, dcp_val*) { return dcp_answer(id, TGEN, DCP_ERROR); }
int do_aupth(int, unsigned, int, dcp_val*) { return DCP_ERROR; }

int do_adump(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP)
        return dcp_help(id, ADUMP, {"Dump audio registers"});
    if (action == DCP_QUERY || count != 1 || dcp_uint(count, p_val, 0) != 1)
        return DCP_SYNTAX;
    // The heading goes out before the dump is taken, so a failed dump shows as a heading without
    // rows plus the error code.
    dcp_empty(id, ADUMP);
    int rows = 0;
    uint8_t* regs = nullptr;
    uint8_t* values = nullptr;
    int r;
    {
        std::lock_guard<std::mutex> l(audio_cmd_lock());
        // The engine hands over two arrays of `rows` entries, register and value at the same
        // index. They belong to this function from here on, so the rows can be sent after the lock
        // is released.
        r = audio_dump(&rows, &regs, &values);
    }
    if (r == 0 && rows > 0 && regs != nullptr && values != nullptr) {
        dcp_bin_tx(id, reinterpret_cast<const uint8_t*>("\r\n"), 2, nullptr, 0);
        for (int i = 0; i < rows; ++i) {
            // A row is always 11 characters, such as 0x0a,0xff and the line end, plus the
            // terminator, so 16 bytes hold it and n is the full length.
            char line[16];
            const int n = snprintf(line, sizeof line, "0x%02x,0x%02x\r\n", regs[i], values[i]);
            dcp_bin_tx(id, reinterpret_cast<const uint8_t*>(line), static_cast<uint32_t>(n), nullptr, 0);
        }
    }
    // Reached on every path after the dump; free accepts the null pointers left when nothing was
    // allocated.
    free(regs);
    free(values);
    return f_audio_resp_conv(r);
}

int do_arec(int id, unsigned action, int count, dcp_val* p_val)
{
    // Without a value microphone 1 is recorded. The range check comes before query and help, so a
    // bad number is refused for those as well.
    const uint32_t mic = count >= 1 ? byte(count, p_val, 0) : 1;
    if (mic != 1 && mic != 2)
        return DCP_SYNTAX;
    if (action == DCP_QUERY)
        return dcp_answer(id, AREC, DCP_ERROR);
    if (action == DCP_HELP)
        return dcp_help(id, AREC, {"Record audio to file"});
    int r;
    {
        std::lock_guard<std::mutex> l(audio_cmd_lock());
        r = record_audio(mic);
    }
    if (r != 0)
        dcp_printf(id, AREC, "record() failed");
    return dcp_answer(id, AREC, r != 0 ? DCP_ERROR : DCP_OK);
}

int do_aplay(int id, unsigned action, int count, dcp_val* p_val)
{
    // Without a value selection 0 is played.
    const uint32_t sel = count >= 1 ? byte(count, p_val, 0) : 0;
    if (sel > 1)
        return DCP_SYNTAX;
    if (action == DCP_QUERY)
        return dcp_answer(id, APLAY, DCP_ERROR);
    if (action == DCP_HELP)
        return dcp_help(id, APLAY, {"Play audio from file"});
    int r;
    {
        std::lock_guard<std::mutex> l(audio_cmd_lock());
        r = play_audio(sel);
    }
    if (r != 0)
        dcp_printf(id, APLAY, "play() failed");
    return dcp_answer(id, APLAY, r != 0 ? DCP_ERROR : DCP_OK);
}

// Runs one calibration operation on channel 1 or 2. The record carries the channel, the operation
// and an optional level in, and brings back a level or a word, of which the chosen table row says
// what to print.
int do_aucal(int id, unsigned action, int count, dcp_val* p_val)
{
    const uint32_t ch = dcp_uint(count, p_val, 1);
    if (count < 2 || count > 3 || (ch != 1 && ch != 2))
        return dcp_answer(id, AUCAL, DCP_SYNTAX, DCP_BLANK);
    audio_cal_rec rec = {static_cast<uint8_t>(ch), 0, 0.0f, 0.0f, 0};
    if (count == 3) {
        char* text = dcp_text(count, p_val, 2);
        if (text != nullptr) {
            char* pieces[2] = {nullptr, nullptr};
            scf_clean(text, " \t");
            // The level is the first piece; if the text is missing or is no number, db_in keeps
            // its 0.
            if (scf_split(text, pieces, 2, ',') >= 1 && pieces[0] != nullptr)
                sscanf(pieces[0], "%f", &rec.db_in);
        }
    }
    if (action == DCP_QUERY)
        return dcp_answer(id, AUCAL, DCP_ERROR);
    if (action == DCP_HELP)
        return dcp_help(id, AUCAL, {"anc cailbration"});
    struct op_row {
        uint32_t op;
        bool shows_db, shows_word;
    };
    // Indexed by the command's first value, which is not the engine's number: 0, 1, 2, 3 become 5,
    // 2, 4, 3. Reordering the rows would change the command.
    static const op_row ops[] = {{5, false, false}, {2, true, false}, {4, false, false}, {3, false, true}};
    const uint32_t which = byte(count, p_val, 0);
    // Must stay ahead of the indexing below, as the value can be anything up to 255.
    if (which >= std::size(ops))
        return dcp_answer(id, AUCAL, DCP_SYNTAX);
    rec.op = ops[which].op;
    int r;
    {
        std::lock_guard<std::mutex> l(audio_cmd_lock());
        r = audio_calibrate(&rec);
    }
    if (r != 0) {
        if (ops[which].shows_db)
            dcp_printf(id, AUCAL, "anc calibration failed");
        else
            dcp_empty(id, AUCAL);
        return DCP_ERROR;
    }
    // The word goes out lowest byte first: 0x11223344 prints as 0x44,0x33,0x22,0x11. Operations
    // that show neither a level nor a word answer with an empty line.
    if (ops[which].shows_db)
        dcp_printf(id, AUCAL, "%f", static_cast<double>(rec.db_out));
    else if (ops[which].shows_word)
        dcp_printf(id, AUCAL, "0x%02X,0x%02X,0x%02X,0x%02X", rec.ta_word & 0xff, rec.ta_word >> 8 & 0xff,
                   rec.ta_word >> 16 & 0xff, rec.ta_word >> 24);
    else
        dcp_empty(id, AUCAL);
    return DCP_OK;
}
