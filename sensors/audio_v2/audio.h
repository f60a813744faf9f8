// Audio test engine: turns a test code word (test, path, action) into tone,
// capture and loopback routes on the ALSA module (alsa.h), gains, jack
// detection, and forwards reset, record, play, registers, dump and ANC
// calibration to the drivers through the platform callout. A filled slot
// takes its operation over; an empty one means the layer's own behaviour.
// Stopping an analyser test analyses the capture (audio_analyze).
//
// Threads and locks: the operations run on command threads. Every audio
// command takes audio_cmd_lock() around its engine calls, so the worker
// threads' flags, the lists' remembered values and the codec driver's
// buffer are used by one command at a time, whatever the console. The
// callout is written during start-up only.
#pragma once

#include <cstdint>
#include <mutex>

#include "alsa/alsa.h"

// Code word: bits 31-24 test, 23-16 path, 15-0 action (1 start, 0 stop,
// 0xFFFF no value, or a tone init's frequency).
constexpr uint32_t audio_word(uint32_t test, uint32_t path, uint32_t action)
{
    return (test & 0xff) << 24 | (path & 0xff) << 16 | (action & 0xffff);
}
constexpr uint32_t AUDIO_NO_ACTION = 0xFFFF;

// The reset's mode record: its first 16 bits are the mode.
struct audio_mode_rec {
    uint16_t mode;
};

// ANC calibration record (the codec driver's operations 1 to 5).
struct audio_cal_rec {
    uint8_t channel;
    uint32_t op;
    float db_in;
    float db_out;
    uint32_t ta_word;
};

struct audio_platform_co_t {
    int (*tgen_init)(uint32_t word, uint32_t divisor, alsa_cfg_entry* cfg);
    int (*tgen_start)(uint32_t word, uint32_t, alsa_cfg_entry* cfg);
    int (*tgen_stop)(uint32_t word, uintptr_t, uintptr_t);
    int (*auan_init)(uint32_t word, uint32_t, alsa_cfg_entry* cfg);
    int (*auan_start)(uint32_t word, uint32_t, alsa_cfg_entry* cfg);
    int (*auan_stop)();
    int (*tgen_auan_init)(uint32_t word, uint32_t, alsa_cfg_entry* cfg);
    int (*tgen_auan_start)(uint32_t word, uint32_t, alsa_cfg_entry* cfg);
    int (*tgen_auan_stop)();
    int (*loopback)(uint32_t word, uint32_t, alsa_cfg_entry* cfg);
    int (*path_stop)(uint32_t word, uintptr_t, uintptr_t);
    int (*reset)(const audio_mode_rec* rec, uintptr_t, uintptr_t);
    int (*jack_detect)();
    int (*tgen_gain)(uint32_t gain_word, uintptr_t, uint32_t);
    int (*auan_gain)(uint32_t gain_word, uintptr_t, uint32_t);
    int (*tgen_auan_gain)(uint32_t gain_word, uintptr_t arg, uint32_t);
    int (*lb_sp_gain)(uint32_t gain_word, const uintptr_t* values, uint32_t);
    int (*lb_mic_gain)(uint32_t gain_word, const uintptr_t* values, uint32_t);
    int (*anc_gain)(uint32_t gain_word, const uintptr_t* values, uint32_t);
    int (*dump)(int* count, uint8_t** regs, uint8_t** values);
    int (*external_bias)(int on);
    int (*hac_amp)(int on);
    int (*amp_enable)(uint8_t side, int mode);  // non-zero: done
    int (*amp_gain)(uint8_t side, int gain);
    int (*record)(uint8_t mic, uintptr_t, uint8_t);
    int (*play)(uint8_t sel, uintptr_t, uint8_t);
    int (*write_register)(uint16_t reg, uint16_t value, uint16_t);
    int (*read_register)(uint16_t reg, uint16_t* out);
    int (*calibrate)(audio_cal_rec* rec);
};

void audio_init();  // layer phase: clears the callout and selects it
audio_platform_co_t* audio_get_platform_callout();
void audio_co_attach(audio_platform_co_t* co);
std::mutex& audio_cmd_lock();

// 0 success, -10 failure (-9 is the command dispatch's "not handled").
int audio_tgen_init(uint32_t word, uint32_t divisor);
int audio_tgen_start(uint32_t word);
int audio_tgen_stop(uint32_t word, uintptr_t a = 0, uintptr_t b = 0);
int audio_auan_init(uint32_t word);
int audio_auan_start(uint32_t word);
int audio_auan_stop(uint32_t word, int32_t* results);
int audio_tgen_auan_init(uint32_t word);
int audio_tgen_auan_start(uint32_t word);
int audio_tgen_auan_stop(uint32_t word, int32_t* results);
int audio_loopback(uint32_t word);
int audio_path_stop(uint32_t word, uintptr_t a = 0, uintptr_t b = 0);
int audio_reset(const audio_mode_rec* rec, uintptr_t a = 0, uintptr_t b = 0);  // 1 success, 0 failure
int ajdt_detect();
int record_audio(uint32_t mic, uintptr_t a = 0);
int play_audio(uint32_t sel, uintptr_t a = 0);
int audio_write_register(uint16_t reg, uint16_t value);
int audio_read_register(uint16_t reg, uint16_t* out);
int audio_calibrate(audio_cal_rec* rec);
int audio_dump(int* count, uint8_t** regs, uint8_t** values);
int audio_tgen_gain(uint32_t gain_word);
int audio_auan_gain(uint32_t gain_word);
int audio_tgen_auan_gain(uint32_t gain_word, uintptr_t arg);
int audio_lb_sp_gain(uint32_t gain_word, const uintptr_t* values);
int audio_lb_mic_gain(uint32_t gain_word, const uintptr_t* values);
int audio_anc_gain(uint32_t gain_word, const uintptr_t* values);

int pcm_generate_wavebuf(alsa_pcm_cfg* rec);  // 1 success, 0 failure
int pcm_write_samples(const char* path, uint32_t count, const int16_t* samples);

// ---- analyser ----

struct audio_an_params {
    int32_t rate;
    int32_t n;
    double direction;
    double scale;
};
struct audio_cplx {
    double re, im;
};

int pcm_allocate_input_buf(alsa_pcm_cfg* rec);  // 1 success, 0 failure
int audio_analyze(const int16_t* samples, const audio_an_params* p, int32_t* results, const alsa_pcm_cfg* rec);
void audio_hanning(int n, const int16_t* samples, audio_cplx* work);
void audio_fft(int n, audio_cplx* x, double direction, double scale);
// Off: the portable passes even where the CPU has AVX2 (both give the same
// bits; tests run each).
void audio_fft_simd(bool on);
int audio_auan_calc(int n, const audio_cplx* work, int rate, int32_t* results, const alsa_pcm_cfg* rec);
double audio_get_tpow(const audio_cplx* work, int n);
int pcm_write_samples_fft(const char* path, uint32_t count, const audio_cplx* work);
int pcm_write_bin_samples(const char* path, uint32_t count, const int16_t* samples);
