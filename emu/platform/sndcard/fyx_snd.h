// The emulated sound card as alsa-lib's plugins reach it. alsa-lib loads
// the plugins itself (dlopen), so the card cannot be handed to them; they
// and the emulated phone link this one small shared library, which holds
// the card of the process. The phone sets it at attach; the plugins ask
// for it at each open.
//
// Threads: any. The card locks itself; its calls may come from the
// service's writer and reader threads and its command threads at once.
#pragma once

#include <cstdint>

enum fyx_snd_type : int { FYX_SND_BOOL = 1, FYX_SND_INT = 2, FYX_SND_ENUM = 3 };

struct fyx_snd_elem {
    int type;
    long min, max;
    unsigned items;  // enumerated: the item count
};

class fyx_snd_card {
public:
    virtual bool present() = 0;
    // Control elements, numbered 1 to elem_count().
    virtual unsigned elem_count() = 0;
    virtual void elem_info(unsigned numid, fyx_snd_elem* e) = 0;
    virtual long elem_get(unsigned numid) = 0;
    virtual int elem_set(unsigned numid, long value) = 0;  // 0 or -errno
    // PCM streams: a handle >= 0 or -errno.
    virtual int pcm_open(int device, bool capture) = 0;
    virtual void pcm_close(int h) = 0;
    virtual void pcm_setup(int h, unsigned rate, unsigned channels, unsigned long frames) = 0;
    virtual void pcm_running(int h, bool on) = 0;
    // An injected xrun waiting for this stream (taken once), and a counted one.
    virtual bool pcm_xrun_take(int h) = 0;
    virtual void pcm_xrun(int h) = 0;
    virtual void pcm_played(int h, const int16_t* s, unsigned long frames, unsigned channels) = 0;
    virtual void pcm_capture(int h, int16_t* s, unsigned long frames, unsigned channels) = 0;

protected:
    ~fyx_snd_card() = default;
};

extern "C" {
void fyx_snd_card_set(fyx_snd_card* card);
fyx_snd_card* fyx_snd_card_get();
}
