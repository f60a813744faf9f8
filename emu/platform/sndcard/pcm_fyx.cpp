// The emulated card's PCM for alsa-lib (an ioplug plugin). The stream runs
// on host time: the hardware position is the frames due since the start,
// a timer descriptor wakes a waiting reader or writer each period, and a
// stream that falls a buffer behind (or that the card is told to overrun)
// reports an xrun, as a kernel driver does.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <ctime>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "sndcard/fyx_snd.h"

namespace {

// One open stream. The entry point allocates it, `io.private_data` leads the callbacks back to it,
// and cb_close frees it together with the embedded `io`.
struct fyx_pcm {
    snd_pcm_ioplug_t io{};
    fyx_snd_card* card = nullptr;
    int h = -1;
    int tfd = -1;
    bool running = false;
    int64_t t0_ns = 0;
    uint64_t moved = 0;  // frames the application wrote or read since the start
};

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Frames the hardware should have moved since the start, from elapsed time alone: 10 ms at 48000
// Hz gives 480. A stopped stream has none due.
uint64_t due(const fyx_pcm* p)
{
    if (!p->running)
        return 0;
    return static_cast<uint64_t>((now_ns() - p->t0_ns) * static_cast<int64_t>(p->io.rate) / 1000000000LL);
}

// Fires once per period while on; the all-zero value of the off case disarms the timer. The
// longest period, 65536 frames at 48000 Hz, lasts about 1.37 s, so whole seconds are split off to
// keep tv_nsec below 1000000000.
void timer_arm(fyx_pcm* p, bool on)
{
    itimerspec its{};
    if (on) {
        const long ns = static_cast<long>(1000000000LL * static_cast<long long>(p->io.period_size) / p->io.rate);
        its.it_interval.tv_sec = ns / 1000000000L;
        its.it_interval.tv_nsec = ns % 1000000000L;
        // A zero it_value would leave the timer disarmed; this makes the first wake come one
        // period after the start.
        its.it_value = its.it_interval;
    }
    timerfd_settime(p->tfd, 0, &its, nullptr);
}

fyx_pcm* of(snd_pcm_ioplug_t* io) { return static_cast<fyx_pcm*>(io->private_data); }

int cb_start(snd_pcm_ioplug_t* io)
{
    fyx_pcm* p = of(io);
    p->running = true;
    p->t0_ns = now_ns();
    // Playback data may be written before the start and has to count, or cb_pointer would find the
    // stream dry at once. Capture counts from zero.
    p->moved = io->stream == SND_PCM_STREAM_PLAYBACK ? p->moved : 0;
    timer_arm(p, true);
    p->card->pcm_running(p->h, true);
    return 0;
}

int cb_stop(snd_pcm_ioplug_t* io)
{
    fyx_pcm* p = of(io);
    p->running = false;
    timer_arm(p, false);
    p->card->pcm_running(p->h, false);
    return 0;
}

int cb_prepare(snd_pcm_ioplug_t* io)
{
    // cb_pointer reports an xrun without stopping anything, so the timer may still be running when
    // the stream is prepared again.
    cb_stop(io);
    of(io)->moved = 0;
    return 0;
}

snd_pcm_sframes_t cb_pointer(snd_pcm_ioplug_t* io)
{
    fyx_pcm* p = of(io);
    if (!p->running)
        return 0;
    uint64_t hw = due(p);
    bool over = p->card->pcm_xrun_take(p->h);
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        if (hw > p->moved) {
            // A drain ends where the data ends; anything else ran dry.
            over = over || io->state != SND_PCM_STATE_DRAINING;
            hw = p->moved;
        }
    } else if (hw > p->moved + io->buffer_size) {
        // The reader is more than a whole buffer behind: with 1000 read and a buffer of 4096, 5096
        // due still fits and 5097 does not.
        over = true;
    }
    if (over) {
        p->card->pcm_xrun(p->h);
        return -EPIPE;
    }
    // alsa-lib wants the place inside the ring buffer: frame 5000 of a 4096-frame buffer is 904.
    return static_cast<snd_pcm_sframes_t>(hw % io->buffer_size);
}

// Passes the frames to or from the card and accepts the full size. `first` and `step` are in bits,
// so dividing by 16 gives samples: in stereo the step is 32, and offset 100 skips 200 samples.
snd_pcm_sframes_t cb_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                              snd_pcm_uframes_t size)
{
    fyx_pcm* p = of(io);
    // Interleaved 16-bit frames: the first area's address is the buffer.
    auto* base = static_cast<int16_t*>(areas[0].addr) + (areas[0].first / 16) +
                 offset * (areas[0].step / 16);
    if (io->stream == SND_PCM_STREAM_PLAYBACK)
        p->card->pcm_played(p->h, base, size, io->channels);
    else
        p->card->pcm_capture(p->h, base, size, io->channels);
    p->moved += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int cb_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*)
{
    fyx_pcm* p = of(io);
    p->card->pcm_setup(p->h, io->rate, io->channels, io->buffer_size);
    return 0;
}

// The timer descriptor signals an expiry as POLLIN, which has to be translated to POLLOUT for a
// playback stream.
int cb_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    fyx_pcm* p = of(io);
    *revents = 0;
    if (nfds < 1)
        return 0;
    if (pfd[0].revents & POLLIN) {
        uint64_t n;
        // Reading resets the expiry count; otherwise the descriptor would stay readable and poll
        // would spin. EAGAIN means the expiry was already read, and the stream is still reported
        // ready.
        if (read(p->tfd, &n, sizeof n) < 0 && errno != EAGAIN)
            return -errno;
        *revents = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
    }
    return 0;
}

int cb_close(snd_pcm_ioplug_t* io)
{
    fyx_pcm* p = of(io);
    p->card->pcm_close(p->h);
    close(p->tfd);
    delete p;
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = {
    .start = cb_start,
    .stop = cb_stop,
    .pointer = cb_pointer,
    .transfer = cb_transfer,
    .close = cb_close,
    .hw_params = cb_hw_params,
    .prepare = cb_prepare,
    .poll_revents = cb_poll_revents,
};

// Narrows what an application may choose. A frame is 2 * channels bytes, so the byte limits allow
// periods of 16 to 65536 frames and buffers of 32 to 262144; a stereo period is thus at least 64
// bytes.
int constrain(snd_pcm_ioplug_t* io, unsigned channels)
{
    static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, channels, channels)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 48000, 48000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 2 * channels * 16,
                                               2 * channels * 65536)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 2 * channels * 32,
                                               2 * channels * 262144)) < 0)
        return err;
    return 0;
}

} // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(fyx)
{
    (void)root;
    long device = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (std::string_view(id) == "device") {
            if (snd_config_get_integer(n, &device) < 0)
                return -EINVAL;
        }
    }
    fyx_snd_card* card = fyx_snd_card_get();
    if (card == nullptr || !card->present())
        return -ENODEV;
    const bool capture = stream == SND_PCM_STREAM_CAPTURE;
    const int h = card->pcm_open(static_cast<int>(device), capture);
    if (h < 0)
        return h;
    auto* p = new fyx_pcm;
    p->card = card;
    p->h = h;
    p->tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (p->tfd < 0) {
        // Saved first, since the cleanup calls may change errno.
        const int e = -errno;
        card->pcm_close(h);
        delete p;
        return e;
    }
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "fyx emulated card";
    p->io.callback = &callbacks;
    p->io.private_data = p;
    p->io.poll_fd = p->tfd;
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    // The plugin was not created, so cb_close will not run and everything is released here.
    if (err < 0) {
        card->pcm_close(h);
        close(p->tfd);
        delete p;
        return err;
    }
    // The codec's default device: mono playback, stereo capture; others mono.
    const unsigned channels = device == 0 && capture ? 2 : 1;
    if ((err = constrain(&p->io, channels)) < 0) {
        // Deleting the plugin runs cb_close, which closes the handle and the timer and frees `p`;
        // releasing them here too would be a double free.
        snd_pcm_ioplug_delete(&p->io);
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(fyx);
