// The WCD9320 codec driver: the product's PCM records and mixer setting
// lists, the ALSA configuration table for the loudspeaker configuration
// given, and the callout slots that need the codec: reset, register dump
// (to the kernel log), external bias, record and play through the shell
// tools, codec register write and read through the ASoC debugfs register
// file, and the ANC calibration with its gains in the trim area (ids 49
// and 50).
//
// Threads: command threads, one audio command at a time (audio_cmd_lock);
// the register-file buffer and the calibration state rely on that.
#pragma once

#include <cstdint>

#include "audio_v2/audio.h"

constexpr const char* WCD9320_CODEC_REG = "/sys/kernel/debug/asoc/msm8974-taiko-mtp-snd-card/taiko_codec/codec_reg";

int audio_wcd9320_init(int main_cfg, int stereo_cfg);  // 1 success
void audio_wcd9320_conf(const char* path);
void audio_wcd9320_set_hac_amp();
int audio_wcd9320_external_bias(int on);
int audio_wcd9320_reset(const audio_mode_rec* rec, uintptr_t, uintptr_t);
int audio_wcd9320_write(uint16_t reg, uint16_t value, uint16_t = 0);
int audio_wcd9320_write_with_delay(uint16_t reg, uint16_t value);
int audio_wcd9320_read(uint16_t reg, uint16_t* out);
int audio_wcd9320_dump(int* count, uint8_t** regs, uint8_t** values);
int audio_wcd9320_record(uint8_t mic, uintptr_t, uint8_t);
int audio_wcd9320_play(uint8_t sel, uintptr_t, uint8_t);
int audio_wcd9320_calibrate(audio_cal_rec* rec);
int audio_wcd9320_update_anc(int ch, uint32_t gain);
int hex_char_to_int(const char* two);
