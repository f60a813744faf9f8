// The emulated sound card (see emu/emu_audio.h).
#include "emu/emu_audio.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "emu/core/emu_int.h"
#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_chip.h"
#include "emu/emu_fault.h"
#include "sndcard/fyx_snd.h"

namespace {

// Element numbers start at 1 and run to 648, so the arrays indexed by them hold one more slot and
// the range checks use <= rather than <.
constexpr unsigned ELEM_COUNT = 648;
// Every enumerated element reports this same count, which makes its values 0 to 15.
constexpr unsigned ENUM_ITEMS = 16;
constexpr const char* CODEC_REG = "/sys/kernel/debug/asoc/msm8974-taiko-mtp-snd-card/taiko_codec/codec_reg";
constexpr const char* JACK = "/sys/kernel/debug/wcd9xxx_plug_detect";
constexpr unsigned REG_COUNT = 0x300;  // "%04x: %02x\n" lines: 6912 bytes, under the reader's 6999
// The tone, the length and header of a recording and the cap on the loop all use this rate,
// whatever rate a stream was set up with.
constexpr unsigned RATE = 48000;

// The codec's elements that the service's setting lists address; every
// other number is an integer dummy.
const unsigned bool_elems[] = {128, 162, 277, 350, 375, 401, 482, 524, 530, 531, 532};
const unsigned enum_elems[] = {16,  57,  58,  443, 445, 449, 487, 488, 489, 493, 494, 495,
                               497, 498, 499, 500, 512, 514, 516, 518, 520, 523, 647, 648};
const unsigned int_elems[] = {17, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 32,
                              33, 34, 35, 36, 38, 39, 40, 41, 43, 44, 45, 510};
// Integer is the default type, so int_elems serves only this count (11 + 24 + 25). The check
// catches an entry dropped or added, but not one with a wrong number.
static_assert(std::size(bool_elems) + std::size(enum_elems) + std::size(int_elems) == 60,
              "the codec's typed elements");

// The PCMs: the codec's default device and the hostless device 25.
struct pcm_slot {
    // The device and the direction together select a slot in pcm_open, and its index in pcms is
    // then the handle. Rate, channels and buffer outlive a close, so the console still shows the
    // last stream's setup.
    const char* name;
    int device;
    bool capture;
    bool open = false, running = false;
    unsigned rate = 0, channels = 0;
    unsigned long buffer = 0;
    unsigned long frames = 0;  // frames moved since the open
    unsigned long xruns = 0;
};

enum source_kind { SRC_SILENCE, SRC_LOOP, SRC_TONE };

// The mutex is not recursive: the methods lock it themselves and must not be called with it held.
// The exception is fill_locked, whose caller must hold it already.
struct card_state final : fyx_snd_card {
    std::mutex mu;
    bool absent = false;
    long values[ELEM_COUNT + 1] = {};
    int types[ELEM_COUNT + 1] = {};
    std::vector<std::string> ctl_log;
    // The one element whose writes fail, or -1 for none.
    long ctl_fail = -1;
    pcm_slot pcms[4] = {{"default playback", 0, false}, {"default capture", 0, true},
                        {"hw:0,25 playback", 25, false}, {"hw:0,25 capture", 25, true}};
    // Set by the fault and consumed once, by whichever stream asks first.
    bool xrun_pending = false;
    source_kind src = SRC_LOOP;
    // The phase is in radians and carries over from one capture to the next, so that successive
    // periods join without a step.
    double tone_hz = 1000, tone_amp = 0, tone_phase = 0;
    int tone_chan = 2;  // 0 left, 1 right, 2 both
    std::deque<int16_t> loop;  // played samples (mono) not yet heard
    uint8_t regs[REG_COUNT] = {};
    // The one register that keeps its old value on a codec write, or -1 for none.
    long stuck = -1;
    std::vector<std::string> anc_log;
    std::string jack = "0";
    // Zero lets the command run normally; any other value is returned as its exit status before
    // anything else is looked at.
    int arec_exit = 0, aplay_exit = 0;

    // The tone's frequency, amplitude and channel are left alone here, because choosing a source
    // on the console sets all three again.
    void reset()
    {
        std::lock_guard<std::mutex> g(mu);
        absent = false;
        // Slot 0 is included, since elem_info and elem_get accept the number 0. This loop must
        // come before the two below, which overwrite the integer default.
        for (unsigned i = 0; i <= ELEM_COUNT; ++i) {
            values[i] = 0;
            types[i] = FYX_SND_INT;
        }
        for (unsigned n : bool_elems)
            types[n] = FYX_SND_BOOL;
        for (unsigned n : enum_elems)
            types[n] = FYX_SND_ENUM;
        ctl_log.clear();
        ctl_fail = -1;
        for (pcm_slot& p : pcms) {
            p.open = p.running = false;
            p.rate = p.channels = 0;
            p.buffer = p.frames = p.xruns = 0;
        }
        xrun_pending = false;
        src = SRC_LOOP;
        tone_phase = 0;
        loop.clear();
        memset(regs, 0, sizeof regs);
        // This has to follow the memset, which would wipe it.
        regs[0x1B4] = 0x27;
        stuck = -1;
        anc_log.clear();
        jack = "0";
        arec_exit = aplay_exit = 0;
    }

    bool present() override
    {
        std::lock_guard<std::mutex> g(mu);
        return !absent;
    }
    unsigned elem_count() override { return ELEM_COUNT; }
    // A number past the end is described as an integer rather than refused. The item count is
    // filled in for all types, though it means something only for an enumeration.
    void elem_info(unsigned numid, fyx_snd_elem* e) override
    {
        std::lock_guard<std::mutex> g(mu);
        e->type = numid <= ELEM_COUNT ? types[numid] : FYX_SND_INT;
        e->min = e->type == FYX_SND_BOOL ? 0 : e->type == FYX_SND_ENUM ? 0 : -32768;
        e->max = e->type == FYX_SND_BOOL ? 1 : e->type == FYX_SND_ENUM ? ENUM_ITEMS - 1 : 32767;
        e->items = ENUM_ITEMS;
    }
    long elem_get(unsigned numid) override
    {
        std::lock_guard<std::mutex> g(mu);
        return numid <= ELEM_COUNT ? values[numid] : 0;
    }
    int elem_set(unsigned numid, long value) override
    {
        std::lock_guard<std::mutex> g(mu);
        if (numid > ELEM_COUNT)
            return -EINVAL;
        // A failing write leaves both the value and the log untouched. The range check above also
        // ensures that -1, meaning no fault, can match no element.
        if (static_cast<long>(numid) == ctl_fail)
            return -EIO;
        values[numid] = value;
        ctl_log.push_back(std::to_string(numid) + "=" + std::to_string(value));
        // One entry was added, so dropping the oldest one is enough to keep the bound.
        if (ctl_log.size() > emu_log::MAX)
            ctl_log.erase(ctl_log.begin());
        return 0;  // as the kernel's put answers for this driver: 1 would read as a failed row
    }

    // Returns the slot's index as the handle, -EBUSY if that direction is already open, or -ENODEV
    // for an unknown device. Playback and capture of one device are separate slots and can be open
    // together. The other PCM methods index with the handle unchecked, so they must be given only
    // a value returned from here.
    int pcm_open(int device, bool capture) override
    {
        std::lock_guard<std::mutex> g(mu);
        for (int i = 0; i < 4; ++i) {
            pcm_slot& p = pcms[i];
            if (p.device != device || p.capture != capture)
                continue;
            if (p.open)
                return -EBUSY;
            p.open = true;
            p.running = false;
            p.frames = p.xruns = 0;
            return i;
        }
        return -ENODEV;
    }
    void pcm_close(int h) override
    {
        std::lock_guard<std::mutex> g(mu);
        pcms[h].open = pcms[h].running = false;
    }
    void pcm_setup(int h, unsigned rate, unsigned channels, unsigned long frames) override
    {
        std::lock_guard<std::mutex> g(mu);
        pcms[h].rate = rate;
        pcms[h].channels = channels;
        pcms[h].buffer = frames;
    }
    void pcm_running(int h, bool on) override
    {
        std::lock_guard<std::mutex> g(mu);
        pcms[h].running = on;
    }
    // Reads and clears under one lock, so that one injected fault gives one overrun even with two
    // streams polling.
    bool pcm_xrun_take(int) override
    {
        std::lock_guard<std::mutex> g(mu);
        const bool x = xrun_pending;
        xrun_pending = false;
        return x;
    }
    void pcm_xrun(int h) override
    {
        std::lock_guard<std::mutex> g(mu);
        pcms[h].xruns++;
    }
    void pcm_played(int h, const int16_t* s, unsigned long frames, unsigned channels) override
    {
        std::lock_guard<std::mutex> g(mu);
        pcms[h].frames += frames;
        // The hostless device only counts its frames; its samples never reach the loop.
        if (pcms[h].device != 0)
            return;
        // Only the first channel is kept: in stereo, frame 3 contributes s[6] and s[7] is dropped.
        for (unsigned long i = 0; i < frames; ++i)
            loop.push_back(s[i * channels]);
        // At most one second waits to be heard. If 60000 frames are played with no capture
        // running, the first 12000 are dropped and a later capture starts with the 12001st.
        while (loop.size() > RATE)
            loop.pop_front();
    }
    void pcm_capture(int h, int16_t* s, unsigned long frames, unsigned channels) override
    {
        std::lock_guard<std::mutex> g(mu);
        pcms[h].frames += frames;
        fill_locked(s, frames, channels);
    }

    // Produces the captured sound for both pcm_capture and sh_arec, so the two drain the same loop
    // and advance the same tone. The caller holds mu. Each frame takes one mono value, and an
    // empty loop gives silence instead of waiting.
    void fill_locked(int16_t* s, unsigned long frames, unsigned channels)
    {
        for (unsigned long i = 0; i < frames; ++i) {
            int16_t v = 0;
            bool left = true, right = true;
            if (src == SRC_LOOP) {
                if (!loop.empty()) {
                    v = loop.front();
                    loop.pop_front();
                }
            } else if (src == SRC_TONE) {
                v = static_cast<int16_t>(tone_amp * std::sin(tone_phase));
                // At 1000 Hz the step is 2π/48, so a period takes 48 samples. The console allows
                // at most RATE / 2, a step of π, which is why a single subtraction is enough to
                // wrap the phase.
                tone_phase += 2 * M_PI * tone_hz / RATE;
                if (tone_phase > 2 * M_PI)
                    tone_phase -= 2 * M_PI;
                left = tone_chan != 1;
                right = tone_chan != 0;
            }
            // Channel 0 is left and any further one is right. A mono capture therefore has only
            // the left side, and a tone set to "right" is silent in it.
            for (unsigned c = 0; c < channels; ++c)
                s[i * channels + c] = (c == 0 ? left : right) ? v : 0;
        }
    }

    // The whole dump is built under one lock, so a reader never gets registers from before and
    // after a write mixed in one text.
    std::string reg_text()
    {
        std::lock_guard<std::mutex> g(mu);
        std::string t;
        char line[16];
        for (unsigned r = 0; r < REG_COUNT; ++r) {
            snprintf(line, sizeof line, "%04x: %02x\n", r, regs[r]);
            t += line;
        }
        return t;
    }

    // "0xREG 0xVAL" as the codec's debugfs write takes it.
    ssize_t reg_write(std::string_view b)
    {
        // strtoul needs a terminating NUL, which a string_view does not promise, hence the copy.
        std::string s(b);
        unsigned long r = 0, v = 0;
        char* end = nullptr;
        r = strtoul(s.c_str(), &end, 16);
        // At least one digit must be read and exactly one space must follow it. Base 16 takes the
        // number with or without its 0x prefix.
        if (end == s.c_str() || *end != ' ') {
            errno = EINVAL;
            return -1;
        }
        const char* p = end + 1;
        v = strtoul(p, &end, 16);
        // The register is checked here, before it is used as an index. Text after the second
        // number, such as a newline, is ignored.
        if (end == p || r >= REG_COUNT || v > 0xff) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> g(mu);
        // Writes to these four are also logged in order, so "0x203 0x0a" adds "203=0a". The log
        // comes before the stuck test and so records what was asked for, even if the register
        // refuses it.
        if (r == 0x203 || r == 0x204 || r == 0x283 || r == 0x284) {
            char line[24];
            snprintf(line, sizeof line, "%03lx=%02lx", r, v);
            anc_log.push_back(line);
            if (anc_log.size() > emu_log::MAX)
                anc_log.erase(anc_log.begin());
        }
        // A stuck register still reports a complete write; the caller can notice only by reading
        // the value back.
        if (static_cast<long>(r) != stuck)
            regs[r] = static_cast<uint8_t>(v);
        return static_cast<ssize_t>(b.size());
    }
};

card_state& card()
{
    static card_state* c = new card_state;  // the plugins may hold it past a detach
    return *c;
}

// A WAV file of 16-bit mono at 48 kHz.
std::string wav(const std::vector<int16_t>& s)
{
    // Bytes are emitted lowest first, as RIFF requires, whatever the host's order.
    auto u32 = [](std::string& o, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            o.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto u16 = [](std::string& o, uint16_t v) {
        o.push_back(static_cast<char>(v));
        o.push_back(static_cast<char>(v >> 8));
    };
    std::string o = "RIFF";
    const uint32_t data = static_cast<uint32_t>(s.size() * 2);
    // The RIFF size leaves out its own tag and length field: the 44-byte header less 8 is 36.
    u32(o, 36 + data);
    o += "WAVEfmt ";
    u32(o, 16);
    u16(o, 1);
    u16(o, 1);
    u32(o, RATE);
    u32(o, RATE * 2);
    u16(o, 2);
    u16(o, 16);
    o += "data";
    u32(o, data);
    // The samples are copied as they lie in memory, which matches the format on a little-endian
    // host.
    o.append(reinterpret_cast<const char*>(s.data()), data);
    return o;
}

// "arec -D hw:0,0 -C 1 -R 48000 -T 5 FILE": the whole recording at once,
// from the capture source.
int sh_arec(emu_shell_call& call)
{
    card_state& c = card();
    std::string file;
    long secs = 5;
    // An option other than -T is skipped together with its value, and the last bare word is the
    // file. A -T value that is not a number becomes 0, which the range check below rejects.
    for (size_t i = 1; i < call.argv.size(); ++i) {
        if (call.argv[i] == "-T" && i + 1 < call.argv.size())
            secs = strtol(call.argv[++i].c_str(), nullptr, 10);
        else if (call.argv[i][0] == '-' && i + 1 < call.argv.size())
            ++i;
        else
            file = call.argv[i];
    }
    std::vector<int16_t> s;
    {
        std::lock_guard<std::mutex> g(c.mu);
        // A forced exit status comes before the argument checks and leaves no file behind.
        if (c.arec_exit != 0)
            return c.arec_exit;
        // The upper limit bounds the buffer: 60 s is 2880000 samples, or 5.76 MB. From the loop
        // source a recording holds at most one second of sound, and the rest is silence.
        if (c.absent || file.empty() || secs < 1 || secs > 60)
            return 1;
        s.resize(static_cast<size_t>(secs) * RATE);
        c.fill_locked(s.data(), s.size(), 1);
    }
    std::string host;
    if (!emu_host_path(file.c_str(), &host))
        return 1;
    FILE* f = fopen(host.c_str(), "wb");
    if (f == nullptr)
        return 1;
    const std::string w = wav(s);
    // The outcome is kept so that the file is closed either way. fclose can fail too, when it
    // flushes the buffered remainder, and that also counts as a failed recording.
    const bool ok = fwrite(w.data(), 1, w.size(), f) == w.size();
    return fclose(f) == 0 && ok ? 0 : 1;
}

// Nothing is played and the loop is not fed: the exit status only tells whether the single
// argument names a file at least as long as a 44-byte WAV header, whose contents are not read.
int sh_aplay(emu_shell_call& call)
{
    card_state& c = card();
    {
        std::lock_guard<std::mutex> g(c.mu);
        if (c.aplay_exit != 0)
            return c.aplay_exit;
        if (c.absent)
            return 1;
    }
    if (call.argv.size() != 2)
        return 1;
    std::string host;
    struct stat st;
    if (!emu_host_path(call.argv[1].c_str(), &host) || stat(host.c_str(), &st) != 0 || st.st_size < 44)
        return 1;
    return 0;
}

// Each command reads all its arguments and calls end() before it takes the lock, so the card
// changes only once the whole line has been parsed.
std::string con_audio(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    card_state& c = card();
    emu_args a(args);
    if (a.done()) {
        std::lock_guard<std::mutex> g(c.mu);
        for (const pcm_slot& p : c.pcms) {
            char line[160];
            snprintf(line, sizeof line, "%s: open %d running %d rate %u channels %u frames %lu xruns %lu", p.name,
                     p.open, p.running, p.rate, p.channels, p.frames, p.xruns);
            out.push_back(line);
        }
        return "";
    }
    // The case numbers are positions in this list, so a new word belongs at the end, with its own
    // case ahead of the default that now handles "anc".
    switch (a.one_of({"ctl", "capture", "jack", "reg", "anc"}, "what")) {
    case 0:
        if (a.one_of({"log", "get"}) == 0) {
            // The comma expression consumes the next word and discards its index; any word that
            // one_of accepts here means clear.
            const bool clear = !a.done() && (a.one_of({"clear"}), true);
            a.end();
            std::lock_guard<std::mutex> g(c.mu);
            if (clear)
                c.ctl_log.clear();
            else
                out.insert(out.end(), c.ctl_log.begin(), c.ctl_log.end());
        } else {
            const long n = a.num(1, ELEM_COUNT, "NUMID");
            a.end();
            std::lock_guard<std::mutex> g(c.mu);
            out.push_back(std::to_string(c.values[n]));
        }
        return "";
    case 1: {
        const size_t k = a.one_of({"silence", "loop", "tone"}, "source");
        double hz = 0, amp = 0;
        int chan = 2;
        if (k == 2) {
            hz = a.real(1, RATE / 2.0, "HZ");
            // The limit keeps the sine within int16_t when fill_locked converts it.
            amp = a.real(0, 32767, "AMP");
            if (!a.done())
                chan = static_cast<int>(a.one_of({"left", "right", "both"}, "channel"));
        }
        a.end();
        std::lock_guard<std::mutex> g(c.mu);
        c.src = k == 0 ? SRC_SILENCE : k == 1 ? SRC_LOOP : SRC_TONE;
        c.tone_hz = hz;
        c.tone_amp = amp;
        c.tone_chan = chan;
        c.tone_phase = 0;
        return "";
    }
    case 2: {
        const long d = a.num(0, 9, "D");
        a.end();
        std::lock_guard<std::mutex> g(c.mu);
        c.jack = std::to_string(d);
        return "";
    }
    case 3: {
        const long r = a.num(0, REG_COUNT - 1, "REG");
        // The default of -1 lies outside the valid range and marks a plain read. A value given
        // here is stored directly, so it changes even a stuck register and is not added to
        // anc_log.
        const long v = a.opt_num(-1, 0, 0xff, "VAL");
        a.end();
        std::lock_guard<std::mutex> g(c.mu);
        if (v >= 0)
            c.regs[r] = static_cast<uint8_t>(v);
        char line[8];
        snprintf(line, sizeof line, "0x%02x", c.regs[r]);
        out.push_back(line);
        return "";
    }
    default: {
        a.end();
        std::lock_guard<std::mutex> g(c.mu);
        out.insert(out.end(), c.anc_log.begin(), c.anc_log.end());
        return "";
    }
    }
}

void faults_init()
{
    card_state& c = card();
    emu_fault_target t;
    t.name = "audio";
    // Wraps a parser that reads a fault's arguments and returns the change to make. The change
    // runs under the lock, after end() has checked the line. fn is captured by copy because the
    // handlers outlive this function, while the card can be held by reference since it is never
    // destroyed.
    auto with = [&c](auto fn) {
        return [&c, fn](const std::string&, emu_args& a) {
            auto apply = fn(a);
            a.end();
            std::lock_guard<std::mutex> g(c.mu);
            apply(c);
        };
    };
    // A single number is stored, so a second "ctl" fault replaces the first one.
    t.kinds.push_back({"ctl", "NUMID", "writes of that element fail (EIO)", with([](emu_args& a) {
                           const long n = a.num(1, ELEM_COUNT, "NUMID");
                           return [n](card_state& s) { s.ctl_fail = n; };
                       })});
    t.kinds.push_back({"xrun", "", "the next period of a running stream runs over", with([](emu_args&) {
                           return [](card_state& s) { s.xrun_pending = true; };
                       })});
    t.kinds.push_back({"absent", "", "no sound card: PCM and control opens fail", with([](emu_args&) {
                           return [](card_state& s) { s.absent = true; };
                       })});
    t.kinds.push_back({"stuck", "REG", "the codec register refuses its value", with([](emu_args& a) {
                           const long r = a.num(0, REG_COUNT - 1, "REG");
                           return [r](card_state& s) { s.stuck = r; };
                       })});
    t.kinds.push_back({"arec", "EXIT", "arec exits with EXIT", with([](emu_args& a) {
                           const long e = a.num(0, 255, "EXIT");
                           return [e](card_state& s) { s.arec_exit = static_cast<int>(e); };
                       })});
    t.kinds.push_back({"aplay", "EXIT", "aplay exits with EXIT", with([](emu_args& a) {
                           const long e = a.num(0, 255, "EXIT");
                           return [e](card_state& s) { s.aplay_exit = static_cast<int>(e); };
                       })});
    // Clears all the kinds at once, whatever the argument. Values and registers written in the
    // meantime stay as they are.
    t.clear = [&c](const std::string&) {
        std::lock_guard<std::mutex> g(c.mu);
        c.ctl_fail = -1;
        c.xrun_pending = false;
        c.absent = false;
        c.stuck = -1;
        c.arec_exit = c.aplay_exit = 0;
    };
    emu_fault_add(std::move(t));
}

// alsa-lib's whole configuration: the card's two plugin types, "default"
// for both, and "hw:CARD,DEV" by arguments.
void alsa_conf_write()
{
    const std::string dir = emu_root() + "/.emu/alsa";
    // The parent has to exist before the directory inside it. The results are ignored because both
    // may be there from an earlier run; a real failure shows up when fopen fails.
    mkdir((emu_root() + "/.emu").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/asound.conf";
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        fprintf(stderr, "emu: cannot write %s\n", path.c_str());
        return;
    }
    // The "!" replaces an earlier definition instead of merging with it. "hw:0,25" sets DEV to 25,
    // which becomes the device number that pcm_open looks up; CARD and SUBDEV are accepted but not
    // used.
    fprintf(f,
            "pcm_type.fyx { lib \"%s\" }\n"
            "ctl_type.fyx { lib \"%s\" }\n"
            "pcm.!default { type fyx device 0 }\n"
            "ctl.!default { type fyx }\n"
            "pcm.!hw {\n"
            "  @args [ CARD DEV SUBDEV ]\n"
            "  @args.CARD { type string default \"0\" }\n"
            "  @args.DEV { type integer default 0 }\n"
            "  @args.SUBDEV { type integer default -1 }\n"
            "  type fyx\n"
            "  device $DEV\n"
            "}\n"
            "ctl.!hw {\n"
            "  @args [ CARD ]\n"
            "  @args.CARD { type string default \"0\" }\n"
            "  type fyx\n"
            "}\n",
            FYX_SND_PCM_SO, FYX_SND_CTL_SO);
    fclose(f);
    // alsa-lib reads this variable when it first loads its configuration, so it has to be set
    // before the process opens a PCM or control.
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
}

} // namespace

std::vector<std::string> emu_audio_ctl_log()
{
    // The log is copied while the lock is held, so the caller's list does not change with later
    // writes.
    std::lock_guard<std::mutex> g(card().mu);
    return card().ctl_log;
}

void emu_audio_init()
{
    card_state& c = card();
    // The element types are only right after reset, so it runs before fyx_snd_card_set hands the
    // card over.
    c.reset();
    alsa_conf_write();
    fyx_snd_card_set(&c);

    emu_node reg;
    // reg_text and reg_write lock the card themselves; locking here as well would deadlock. The
    // jack node below reads a field directly and so needs its own lock.
    reg.read = [] { return card().reg_text(); };
    reg.write = [](int, std::string_view b) { return card().reg_write(b); };
    emu_node_add(CODEC_REG, std::move(reg));
    emu_node jack;
    jack.read = [] {
        std::lock_guard<std::mutex> g(card().mu);
        return card().jack;
    };
    emu_node_add(JACK, std::move(jack));

    emu_shell_add("arec", sh_arec);
    emu_shell_add("aplay", sh_aplay);
    emu_console_add("audio",
                    "audio [ctl log [clear] | ctl get NUMID | capture silence|loop|tone HZ AMP [left|right|both] | "
                    "jack D | reg REG [VAL] | anc]: the sound card",
                    con_audio);
    faults_init();
}
