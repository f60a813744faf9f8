// ALSA access: mixer setting lists written by element number on the card
// "default", a tone played by a writer thread, a capture taken by a reader
// thread, and loopback PCMs opened and started without data. The codec
// driver attaches the configuration table (PCM records and lists); the
// audio engine picks the lists per test.
//
// Threads and locks: the passes, starts and stops run on command threads,
// one audio command at a time (the engine's command lock, audio.h). The
// writer runs while tgen_running is 1 and the reader while alsa_state is
// not negative; each stop changes its flag and joins its thread, so a PCM
// is closed by the thread that used it. The flags are atomics.
#pragma once

#include <cstdint>

struct _snd_pcm;

// A setting row; a list ends at the row whose kind is 0.
struct alsa_ctl_row {
    uint32_t kind;      // low byte: 1 boolean, 2 integer, 3 enumerated; next byte: row class
    uint32_t reserved;
    uint32_t numid;
    uint32_t index;
    int16_t values[10];  // plain: default, current, on; gain: one per step; delay: ms
    int16_t off;
};
enum alsa_row_class : uint32_t { ALSA_ROW_PLAIN = 0x00, ALSA_ROW_GAIN = 0xAA, ALSA_ROW_DELAY = 0xDD };
constexpr uint32_t alsa_kind(uint32_t type, uint32_t cls) { return type | cls << 8; }

struct alsa_pcm_cfg {
    const char* device;
    uint32_t stream;  // 0 playback, 1 capture
    uint32_t format;  // alsa-lib format number
    uint32_t rate;
    uint32_t channels;
    uint32_t cycles_in_buffer;
    uint32_t cycles_analysed;
    uint32_t frequency;
    uint32_t amplitude;
    uint8_t dump;
    _snd_pcm* handle;
    void* buf;
    uint32_t buf_size;  // bytes asked for; the granted hardware buffer (frames) after the set-up
    uint32_t period;
    uint32_t frames;
    uint32_t cycle_len;
    // The bytes allocated at buf, kept apart from the granted size above:
    // the writer and reader never pass it.
    uint32_t buf_alloc;
};

constexpr int ALSA_CFG_ENTRIES = 47;
// Entries 0 to 3 are PCM records, the others setting lists.
union alsa_cfg_entry {
    alsa_pcm_cfg* pcm;
    alsa_ctl_row* list;
    void* any;
};
using alsa_cfg_table = alsa_cfg_entry[ALSA_CFG_ENTRIES];

void alsa_init();  // layer phase: nothing
void alsa_cfg_attach(alsa_cfg_entry* table);
alsa_cfg_entry* alsa_cfg_get();

// Control writes: 0 or the first negative error; -1 for a missing list
// or no control after 4.5 s.
int __alsa_ctl_set(alsa_ctl_row* list, int sel, bool save, bool gain_only);
int alsa_ctl_set(alsa_ctl_row* list, int sel);
int alsa_ctl_set_nosave(alsa_ctl_row* list, int sel);
int alsa_ctl_set_on(alsa_ctl_row* list);
int alsa_ctl_set_no_change(alsa_ctl_row* list);
int alsa_ctl_set_default(alsa_ctl_row* list);
int alsa_ctl_set_gain(alsa_ctl_row* list, int step);
int alsa_ctl_set_gain_no_save(alsa_ctl_row* list, int step);
int alsa_ctl_set_off(alsa_ctl_row* list);
// Stored selections, nothing written: 0 or minus the rows without a value.
int __alsa_ctl_set_noapply(alsa_ctl_row* list, int sel, int mode);
int alsa_ctl_set_noapply(alsa_ctl_row* list, int sel);
int alsa_ctl_set_gain_noapply(alsa_ctl_row* list, int step);

int alsa_tgen_start(alsa_pcm_cfg* rec, alsa_ctl_row* on, alsa_ctl_row* gain);
int alsa_tgen_stop();
int alsa_auan_init(alsa_pcm_cfg* rec);
int alsa_auan_start(alsa_pcm_cfg* rec, alsa_ctl_row* on, alsa_ctl_row* gain);
int alsa_auan_stop();
int alsa_set_route(alsa_ctl_row* list);
int alsa_pcm_start(alsa_pcm_cfg* rec);
int alsa_pcm_stop(alsa_pcm_cfg* rec);

int get_alsa_state();
alsa_ctl_row* get_tgen_cfg();
alsa_ctl_row* get_tgen_gain_cfg();
alsa_ctl_row* get_auan_cfg();
alsa_ctl_row* get_auan_gain_cfg();
int get_format_bytes(uint32_t format);
