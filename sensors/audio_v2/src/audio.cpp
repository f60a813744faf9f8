/*
 * Turns packed test words into audio actions: the test and path fields of a word pick numbered
 * control lists and PCM records from the ALSA table, and these go to the tone, capture or routing
 * calls. Where an entry point has a platform hook of its own and that hook is set, the hook takes
 * over the job; otherwise the built-in steps run. Both ways depend on two shared pointers, the
 * current callout and the cached table. A tone wave is built by init before start plays it, while
 * a capture buffer is made at start and analysed, then freed, at stop. Refusals are mostly
 * reported as -10.
 */
#include "audio_v2/audio.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "cfg/cfg.h"
#include "os/os.h"
#include "pin/pin.h"

namespace {

audio_platform_co_t audio_platform_co;
// Null until audio_init or audio_co_attach runs; the entry points test it before reaching for a
// hook.
audio_platform_co_t* audio_co = nullptr;
alsa_cfg_entry* alsa_config = nullptr;

constexpr const char* SAMPLES_OUT = "/system/fyxdebug/samples_out.txt";
constexpr uint32_t JACK_PIN = 40;

// A word holds the test in bits 24-31, the path in bits 16-23 and the action in the low 16 bits:
// 0x010303E8 is test 1, path 3, action 1000. Gain words keep test and path in the same places but
// carry a step in bits 8-15.
uint32_t test_of(uint32_t w) { return w >> 24 & 0xff; }
uint32_t path_of(uint32_t w) { return w >> 16 & 0xff; }
uint32_t action_of(uint32_t w) { return w & 0xffff; }
uint32_t step_of(uint32_t g) { return g >> 8 & 0xff; }

bool has(const char* key) { return cfg_find("audio", key) != nullptr; }

// Refreshes the cached pointer as a side effect. list() and pcm() only read that cache, so an
// entry point calls table() before using them; with no table they return null.
alsa_cfg_entry* table() { return alsa_config = alsa_cfg_get(); }
alsa_ctl_row* list(int i) { return alsa_config != nullptr ? alsa_config[i].list : nullptr; }
alsa_pcm_cfg* pcm(int i) { return alsa_config != nullptr ? alsa_config[i].pcm : nullptr; }

// The amplifier step before a speaker start: false when it refused.
bool amp_on(uint8_t side, int mode)
{
    // A missing key or hook counts as success, so boards without this amplifier step carry on.
    // audio_co is dereferenced here, so callers check it first.
    if (!has("external_amp") || audio_co->amp_enable == nullptr)
        return true;
    return audio_co->amp_enable(side, mode) != 0;
}
bool amp_step_applies() { return has("external_amp") && audio_co != nullptr && audio_co->amp_enable != nullptr; }

uint32_t ear_as_left(uint32_t word, uint32_t test, uint32_t from, uint32_t to)
{
    // Replaces only the path byte and keeps test and action. With test 1, from 3 and to 1,
    // 0x010303E8 becomes 0x010103E8. Start and stop must remap alike, or stop would act on another
    // path than the one started.
    if (has("ear_leftspeaker") && test_of(word) == test && path_of(word) == from)
        return (word & 0xff00ffffu) | to << 16;
    return word;
}

// Live when that part runs with exactly these lists; else stored.
int gain_pair(alsa_ctl_row* on, alsa_ctl_row* gain, uint32_t step, bool tone)
{
    // Compares the list pointers themselves, so both the route and its gain list must be the ones
    // in use; a match on one alone only stores the step.
    const bool live = tone ? get_tgen_cfg() == on && get_tgen_gain_cfg() == gain
                           : get_auan_cfg() == on && get_auan_gain_cfg() == gain;
    // The null test matters because two null lists would also equal the getters' answers when
    // nothing is running.
    if (live && on != nullptr)
        return alsa_ctl_set_gain(on, static_cast<int>(step)) + alsa_ctl_set_gain(gain, static_cast<int>(step));
    return alsa_ctl_set_gain_noapply(on, static_cast<int>(step)) +
           alsa_ctl_set_gain_noapply(gain, static_cast<int>(step));
}

// Maps one test and path to the table numbers of its route list and its gain list.
struct gain_route {
    uint32_t test, path;
    int on, gain;
};
const gain_route tone_gains[] = {{1, 1, 4, 8},   {1, 2, 4, 10},  {1, 3, 12, 14}, {1, 4, 16, 18},
                                 {1, 5, 16, 17}, {3, 1, 16, 17}, {3, 2, 16, 18}};
const gain_route auan_gains[] = {{2, 1, 20, 26}, {2, 2, 20, 28}, {2, 3, 32, 33}, {3, 1, 32, 33}, {3, 2, 32, 33}};

const gain_route* find(const gain_route* t, size_t n, uint32_t test, uint32_t path)
{
    for (size_t i = 0; i < n; ++i)
        if (t[i].test == test && t[i].path == path)
            return &t[i];
    return nullptr;
}

int tone_gain_part(uint32_t g, uint32_t step)
{
    const gain_route* r = find(tone_gains, std::size(tone_gains), test_of(g), path_of(g));
    if (r == nullptr)
        return -10;
    alsa_ctl_row *on = list(r->on), *gain = list(r->gain);
    // Missing lists are an error except for test 1 path 2, which reports success with nothing
    // changed.
    if (on == nullptr || gain == nullptr)
        return r->test == 1 && r->path == 2 ? 0 : -10;
    return gain_pair(on, gain, step, true) >= 0 ? 0 : -10;
}

int auan_gain_part(uint32_t g)
{
    const uint32_t test = test_of(g);
    // Test 3 sets two gains from one word: the capture step is the low byte, the tone step bits
    // 8-15. For 0x03010502 the capture side gets 2 and the tone side gets 5.
    const uint32_t step = test == 3 ? (g & 0xff) : step_of(g);
    const gain_route* r = find(auan_gains, std::size(auan_gains), test, path_of(g));
    if (r == nullptr || list(r->on) == nullptr || list(r->gain) == nullptr)
        return -10;
    return gain_pair(list(r->on), list(r->gain), step, false) >= 0 ? 0 : -10;
}

// Written at once, not remembered; the write's result does not count.
int gain_now(int idx, uint32_t step)
{
    alsa_ctl_row* l = list(idx);
    if (l == nullptr)
        return -10;
    alsa_ctl_set_gain_no_save(l, static_cast<int>(step));
    return 0;
}

// Declared early because the stop functions call it; the body is in the second unnamed namespace
// at the end.
int stop_and_analyze(uint32_t word, int32_t* results);

// The capture buffer for a start; while a capture runs its reader owns the
// buffer it has, and the start changes nothing.
bool capture_buf(alsa_pcm_cfg* rec) { return get_alsa_state() == 2 || pcm_allocate_input_buf(rec) != 0; }

} // namespace

void audio_init()
{
    // Resets the built-in callout and makes it current, so hooks must be filled in after this
    // call, not before. It also replaces a callout attached earlier.
    audio_platform_co = {};
    audio_co = &audio_platform_co;
}
// Gives the built-in callout even when audio_co_attach has made another one current.
audio_platform_co_t* audio_get_platform_callout() { return &audio_platform_co; }
void audio_co_attach(audio_platform_co_t* co) { audio_co = co; }

std::mutex& audio_cmd_lock()
{
    // Allocated once and never deleted, so the mutex stays usable while static objects are
    // destroyed at exit. The functions here do not take it themselves.
    static std::mutex* m = new std::mutex;
    return *m;
}

int pcm_write_samples(const char* path, uint32_t count, const int16_t* samples)
{
    FILE* f = os_fopen(path, "w");
    if (f == nullptr)
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        fprintf(f, "%d\n", samples[i]);
    fclose(f);
    return 1;
}

int pcm_generate_wavebuf(alsa_pcm_cfg* rec)
{
    if (rec->frequency == 0)
        return 0;
    // Whole samples per sine cycle, truncated. A rate of 44100 with frequency 1000 gives 44.1, so
    // L is 44, the period 88 bytes, and the real pitch 44100 / 44, about 1002 Hz.
    const auto L = static_cast<uint32_t>(rec->rate * (1.0 / rec->frequency));
    rec->cycle_len = L;
    rec->period = 2 * L;
    // L is 0 when the frequency exceeds the rate, which would divide by zero below. The buffer
    // must hold at least one cycle, and an existing buffer is refused rather than leaked, so
    // callers free it and set it to null first.
    if (L == 0 || 2 * L > rec->buf_size || rec->buf != nullptr)
        return 0;
    rec->cycles_in_buffer = rec->buf_size / (2 * L);
    auto* buf = static_cast<int16_t*>(malloc(rec->buf_size));
    if (buf == nullptr)
        return 0;
    const auto amp = static_cast<int16_t>(rec->amplitude);
    // buf_size counts bytes, so half as many 16-bit samples are filled; the last cycle may be cut
    // short.
    for (uint32_t i = 0; i < rec->buf_size / 2; ++i)
        buf[i] = static_cast<int16_t>(amp * sin(2 * M_PI * i / L));
    rec->buf = buf;
    rec->buf_alloc = rec->buf_size;
    return 1;
}

int audio_tgen_init(uint32_t word, uint32_t divisor)
{
    if (audio_co == nullptr || table() == nullptr)
        return -10;
    if (audio_co->tgen_init != nullptr)
        return audio_co->tgen_init(word, divisor, alsa_config);
    // The built-in init accepts only test 1 with path 0; the low half carries the frequency.
    if ((word >> 16) != 0x0100)
        return -10;
    alsa_pcm_cfg* rec = pcm(0);
    // The writer reads the wave buffer while a tone plays: an init then
    // would free it under the writer, so it is refused and changes nothing.
    if (rec == nullptr || get_tgen_cfg() != nullptr)
        return -10;
    // The divisor scales the amplitude for this one wave only: 8000 with divisor 4 generates at
    // 2000. The stored value is put back on both the success and the failure exit, so repeated
    // inits do not shrink it further.
    const uint32_t kept = rec->amplitude;
    if (divisor > 0)
        rec->amplitude = kept / divisor;
    const uint32_t f = action_of(word) == AUDIO_NO_ACTION ? 1000 : action_of(word);
    // Any nonzero divisor forces a rebuild, even 1; with divisor 0 the present wave is kept if the
    // frequency is unchanged.
    if (f != rec->frequency || divisor >= 1) {
        free(rec->buf);
        rec->buf = nullptr;
        rec->buf_alloc = 0;
        rec->frequency = f;
        if (!pcm_generate_wavebuf(rec)) {
            rec->amplitude = kept;
            return -10;
        }
    }
    rec->amplitude = kept;
    rec->frequency = f;
    // Limited to the samples really allocated (bytes / 2), since frames may ask for more than the
    // buffer holds.
    if (rec->dump && rec->buf != nullptr)
        pcm_write_samples(SAMPLES_OUT, std::min(rec->frames, rec->buf_alloc / 2), static_cast<int16_t*>(rec->buf));
    return 0;
}

int audio_tgen_start(uint32_t word)
{
    if (audio_co == nullptr || table() == nullptr)
        return -10;
    if (audio_co->tgen_start != nullptr)
        return audio_co->tgen_start(word, 0, alsa_config);
    word = ear_as_left(word, 1, 3, 1);
    struct route {
        int on, gain;
        int side, mode;  // amplifier; 0 none
    };
    const bool amp = amp_step_applies();
    // Indexed by path - 1, so the order of entries is the path number. Paths 2 and 8 take gain
    // list 8 instead of 10 when the amplifier step applies.
    const route routes[] = {
        {4, 8, 1, 1},  {4, amp ? 8 : 10, 2, 1}, {12, 14, 0, 0}, {16, 18, 0, 0},
        {16, 17, 0, 0}, {16, 19, 0, 0},         {4, 8, 1, 3},   {4, amp ? 8 : 10, 2, 3},
    };
    const uint32_t p = path_of(word);
    if (p < 1 || p > 8)
        return -10;
    const route& r = routes[p - 1];
    // The amplifier is asked first, so a refusal ends the start before any tone plays.
    if (r.side != 0 && !amp_on(static_cast<uint8_t>(r.side), r.mode))
        return -10;
    // Tests the remapped path: an ear request moved to the left speaker is path 1 by now and skips
    // this hook.
    if (p == 3 && audio_co->hac_amp != nullptr)
        audio_co->hac_amp(1);
    return alsa_tgen_start(pcm(0), list(r.on), list(r.gain)) < 0 ? -10 : 0;
}

int audio_tgen_stop(uint32_t word, uintptr_t a, uintptr_t b)
{
    if (audio_co == nullptr)
        return 0;
    if (audio_co->tgen_stop != nullptr)
        return audio_co->tgen_stop(word, a, b);
    word = ear_as_left(word, 1, 3, 1);
    const uint32_t p = path_of(word);
    if (p < 1 || p > 8)
        return -10;
    // The tone stops before the amplifier is switched off, and the amplifier goes off even when
    // the stop failed; only the stop's result is returned.
    const int r = alsa_tgen_stop() < 0 ? -10 : 0;
    if ((p == 1 || p == 2 || p == 7 || p == 8) && amp_step_applies())
        audio_co->amp_enable(p == 1 || p == 7 ? 1 : 2, 0);
    return r;
}

int audio_auan_init(uint32_t word)
{
    if (audio_co == nullptr)
        return -10;
    // Without a hook there is nothing to prepare and init succeeds, because the capture buffer is
    // made at start.
    return audio_co->auan_init != nullptr ? audio_co->auan_init(word, 0, table()) : 0;
}

int audio_auan_start(uint32_t word)
{
    if (audio_co == nullptr || table() == nullptr)
        return -10;
    if (audio_co->auan_start != nullptr)
        return audio_co->auan_start(word, 0, alsa_config);
    struct route {
        uint32_t path;
        int on, gain;
    };
    // Looked up by path rather than by position, since path 3 has no entry here and falls through
    // to -10.
    const route routes[] = {{1, 20, 26}, {2, 20, 28}, {4, 37, 38}, {5, 37, 39}, {6, 20, 30}, {7, 20, 31}};
    for (const route& r : routes) {
        if (r.path != path_of(word))
            continue;
        alsa_pcm_cfg* rec = pcm(1);
        // The buffer comes before the bias hook, so a failed allocation leaves the bias untouched.
        if (rec == nullptr || !capture_buf(rec))
            return -10;
        if (audio_co->external_bias != nullptr)
            audio_co->external_bias(1);
        return alsa_auan_start(rec, list(r.on), list(r.gain)) < 0 ? -10 : 0;
    }
    return -10;
}

int audio_auan_stop(uint32_t word, int32_t* results)
{
    if (table() == nullptr)
        return -10;
    return stop_and_analyze(word, results);
}

int audio_tgen_auan_init(uint32_t word)
{
    if (audio_co == nullptr)
        return -10;
    return audio_co->tgen_auan_init != nullptr ? audio_co->tgen_auan_init(word, 0, table()) : 0;
}

int audio_tgen_auan_start(uint32_t word)
{
    if (audio_co == nullptr || table() == nullptr)
        return -10;
    if (audio_co->tgen_auan_start != nullptr)
        return audio_co->tgen_auan_start(word, 0, alsa_config);
    struct route {
        int ton, tgain, aon, again;
    };
    // Indexed by path - 1: path 3 plays with lists 16 and 17 and captures with 20 and 36.
    const route routes[] = {{16, 17, 32, 33}, {16, 18, 32, 33}, {16, 17, 20, 36}, {16, 18, 20, 35}};
    const uint32_t p = path_of(word);
    if (p < 1 || p > 4)
        return -10;
    const route& r = routes[p - 1];
    // The tone is started first, so it is already running when the capture begins.
    if (alsa_tgen_start(pcm(0), list(r.ton), list(r.tgain)) < 0)
        return -10;
    alsa_pcm_cfg* rec = pcm(1);
    if (rec == nullptr || !capture_buf(rec))
        return -10;
    return alsa_auan_start(rec, list(r.aon), list(r.again)) < 0 ? -10 : 0;
}

int audio_tgen_auan_stop(uint32_t word, int32_t* results)
{
    if (table() == nullptr)
        return -10;
    return stop_and_analyze(word, results);
}

int audio_loopback(uint32_t word)
{
    if (audio_co == nullptr || table() == nullptr)
        return -10;
    if (audio_co->loopback != nullptr)
        return audio_co->loopback(word, 0, alsa_config);
    word = ear_as_left(word, 5, 1, 2);
    const uint32_t t = test_of(word), p = path_of(word);
    // -1 means no second list, and side 0 means no amplifier step.
    int first = -1, second = -1, side = 0;
    if (t == 5 && p == 1) {
        first = 13;
    } else if (t == 5 && (p == 2 || p == 3)) {
        // Prefers the path's own list, 6 or 7, and falls back to list 5 when the table lacks it.
        first = list(p == 2 ? 6 : 7) != nullptr ? (p == 2 ? 6 : 7) : 5;
        side = static_cast<int>(p) - 1;
    } else if (t == 6) {
        // Indexed by path: -1 is refused, -2 succeeds without routing anything, and other values
        // are list numbers. Path 9 gives list 25, path 10 list 22; the size check keeps larger
        // paths out of the array.
        const int mics[] = {-2, 21, 23, -1, -1, -1, -1, -1, -1, 25, 22, 24};
        if (p >= std::size(mics) || mics[p] == -1)
            return -10;
        if (mics[p] == -2)
            return 0;
        first = mics[p];
    } else if (t == 7 && p >= 1 && p <= 9) {
        // Nine paths form a three by three grid: the remainder picks the first list and the group
        // of three picks the second. Path 5 gives 40 + 4 % 3 = 41 with list 43.
        first = 40 + static_cast<int>((p - 1) % 3);
        second = p <= 3 ? 44 : p <= 6 ? 43 : 45;
    } else if (t == 8 && p == 1) {
        first = 46;
    } else {
        return -10;
    }
    if (side != 0 && !amp_on(static_cast<uint8_t>(side), 1))
        return -10;
    if (list(first) == nullptr)
        return -10;
    if (alsa_set_route(list(first)) != 0)
        return -10;
    // The second list is optional: absent, it is skipped; present but failing, it fails the
    // command.
    if (second >= 0 && list(second) != nullptr && alsa_set_route(list(second)) != 0)
        return -10;
    // Depends on the configuration key alone, not on an amplifier hook being set, and the results
    // of the two starts are not checked.
    if (side != 0 && has("external_amp")) {
        alsa_pcm_start(pcm(2));
        alsa_pcm_start(pcm(3));
    }
    return 0;
}

int audio_path_stop(uint32_t word, uintptr_t a, uintptr_t b)
{
    if (audio_co == nullptr || table() == nullptr)
        return -10;
    if (audio_co->path_stop != nullptr)
        return audio_co->path_stop(word, a, b);
    // Only this exact word is accepted. List 46 is the one audio_loopback sets for test 8 path 1.
    if (word != audio_word(8, 0, AUDIO_NO_ACTION))
        return -10;
    return alsa_ctl_set_off(list(46)) < 0 ? -10 : 0;
}

int audio_reset(const audio_mode_rec* rec, uintptr_t a, uintptr_t b)
{
    if (audio_co == nullptr || audio_co->reset == nullptr)
        return 0;
    return audio_co->reset(rec, a, b);
}

int ajdt_detect()
{
    if (audio_co == nullptr)
        return 0;
    if (audio_co->jack_detect != nullptr)
        return audio_co->jack_detect();
    cfg_item* it = cfg_find("audio", "debug_fs_plug_detect");
    // With no configured file the jack pin decides, and only a reading of 3 counts as plugged.
    if (it == nullptr)
        return pin_in_get(JACK_PIN) == 3 ? 1 : 0;
    const int fd = os_open(reinterpret_cast<const char*>(it->data), O_RDONLY);
    if (fd < 0)
        return 0;
    char c = 0;
    const ssize_t n = os_read(fd, &c, 1);
    os_close(fd);
    if (n != 1)
        return 0;
    // Only the first character is looked at: '1' gives 4, '2' gives 3, '5' gives 5. Anything else,
    // like an unreadable file, gives 0.
    switch (c - '0') {
    case 1: return 4;
    case 2: return 3;
    case 5: return 5;
    default: return 0;
    }
}

int record_audio(uint32_t mic, uintptr_t a)
{
    if (audio_co == nullptr || audio_co->record == nullptr)
        return 0;
    // Cut to eight bits before use, so 0x101 selects 1.
    const auto m = static_cast<uint8_t>(mic);
    return audio_co->record(m, a, m);
}

int play_audio(uint32_t sel, uintptr_t a)
{
    if (audio_co == nullptr || audio_co->play == nullptr)
        return 0;
    const auto s = static_cast<uint8_t>(sel);
    return audio_co->play(s, a, s);
}

int audio_write_register(uint16_t reg, uint16_t value)
{
    if (audio_co == nullptr || audio_co->write_register == nullptr)
        return 0;
    return audio_co->write_register(reg, value, value);
}

int audio_read_register(uint16_t reg, uint16_t* out)
{
    if (audio_co == nullptr || audio_co->read_register == nullptr)
        return 0;
    return audio_co->read_register(reg, out);
}

int audio_calibrate(audio_cal_rec* rec)
{
    if (audio_co == nullptr || audio_co->calibrate == nullptr)
        return -10;
    return audio_co->calibrate(rec);
}

int audio_dump(int* count, uint8_t** regs, uint8_t** values)
{
    if (audio_co == nullptr)
        return 0;
    // A callout without this hook is told apart by -8, while no callout at all gives 0.
    if (audio_co->dump == nullptr)
        return -8;
    return audio_co->dump(count, regs, values);
}

int audio_tgen_gain(uint32_t g)
{
    if (audio_co == nullptr)
        return 0;
    if (audio_co->tgen_gain != nullptr)
        return audio_co->tgen_gain(g, 0, g);
    if (table() == nullptr)
        return -10;
    return tone_gain_part(g, step_of(g));
}

int audio_auan_gain(uint32_t g)
{
    if (audio_co == nullptr)
        return 0;
    if (audio_co->auan_gain != nullptr)
        return audio_co->auan_gain(g, 0, g);
    if (table() == nullptr)
        return -10;
    return auan_gain_part(g);
}

int audio_tgen_auan_gain(uint32_t g, uintptr_t arg)
{
    if (audio_co == nullptr)
        return 0;
    if (audio_co->tgen_auan_gain != nullptr)
        return audio_co->tgen_auan_gain(g, arg, g);
    if (table() == nullptr || test_of(g) != 3)
        return -10;
    // Adding the results makes both parts run even if the first fails. Each returns 0 or -10, so
    // the sum is 0 only when both succeeded.
    return auan_gain_part(g) + tone_gain_part(g, step_of(g)) != 0 ? -10 : 0;
}

int audio_lb_sp_gain(uint32_t g, const uintptr_t* values)
{
    if (audio_co == nullptr)
        return 0;
    if (audio_co->lb_sp_gain != nullptr)
        return audio_co->lb_sp_gain(g, values, g);
    if (table() == nullptr || test_of(g) != 5)
        return -10;
    switch (path_of(g)) {
    case 1: return gain_now(15, step_of(g));
    // List 11 is used where the table has it, otherwise path 2 shares list 9 with path 3.
    case 2: return gain_now(list(11) != nullptr ? 11 : 9, step_of(g));
    case 3: return gain_now(9, step_of(g));
    default: return -10;
    }
}

int audio_lb_mic_gain(uint32_t g, const uintptr_t* values)
{
    if (audio_co == nullptr)
        return 0;
    if (audio_co->lb_mic_gain != nullptr)
        return audio_co->lb_mic_gain(g, values, g);
    if (table() == nullptr || test_of(g) != 6)
        return -10;
    switch (path_of(g)) {
    // Path 0 succeeds with no change, as it does for test 6 in audio_loopback.
    case 0: return 0;
    case 1: return gain_now(27, step_of(g));
    case 2: return gain_now(29, step_of(g));
    case 9: return gain_now(34, step_of(g));
    default: return -10;
    }
}

int audio_anc_gain(uint32_t g, const uintptr_t* values)
{
    if (audio_co == nullptr)
        return 0;
    if (audio_co->anc_gain != nullptr)
        return audio_co->anc_gain(g, values, g);
    if (table() == nullptr || test_of(g) != 8 || path_of(g) != 1)
        return -10;
    return gain_now(46, step_of(g));
}

namespace {

constexpr const char* SAMPLES_IN = "/system/fyxdebug/samples_in.txt";

int stop_and_analyze(uint32_t word, int32_t* results)
{
    // Only the low four bits of the test byte count here, unlike test_of, which keeps all eight.
    const uint32_t t = word >> 24 & 0x0f;
    if (t != 2 && t != 3)
        return -10;
    // Both parts are stopped before the buffer is read and freed. The tone is stopped for a
    // capture-only test too, and neither result is checked.
    alsa_auan_stop();
    alsa_tgen_stop();
    alsa_pcm_cfg* rec = pcm(1);
    if (rec == nullptr)
        return -10;
    const auto* samples = static_cast<const int16_t*>(rec->buf);
    if (rec->dump && samples != nullptr)
        pcm_write_samples(SAMPLES_IN, std::min(rec->frames, rec->buf_alloc / 2), samples);
    const audio_an_params p = {static_cast<int32_t>(rec->rate), static_cast<int32_t>(rec->frames), 1.0, 1.0};
    // A null buffer makes the analysis fail without touching results. A peak too close to either
    // end of the spectrum also gives -10, but results are filled in then.
    const int r = audio_analyze(samples, &p, results, rec) ? 0 : -10;
    // Freed after success and failure alike, so each analysis needs a new start; a second stop
    // finds no samples and returns -10.
    free(rec->buf);
    rec->buf = nullptr;
    rec->buf_alloc = 0;
    return r;
}

} // namespace
