// The TFA9890 speaker amplifiers ("tfa9890uk-L", "tfa9890uk-R" on I2C):
// 16-bit registers, MSB first; the shared supply is logical output 166.
// Fills the amp layer and the audio callout's amp_enable and amp_gain.
//
// Threads: command threads, one audio command at a time (audio_cmd_lock);
// each operation opens and closes its own bus handle.
#pragma once

#include <cstdint>

void amp_tfa9890uk_init();  // driver phase

int amp_tfa9890uk_start();
int amp_tfa9890uk_stop();
int amp_tfa9890uk_id(uint8_t side, uint8_t* id);
int amp_tfa9890uk_status(uint8_t side, uint8_t* buf, uint32_t len);
int amp_tfa9890uk_enable(uint8_t side, int mode);  // 1 done, 0 failed
int amp_tfa9890uk_gain(uint8_t side, int gain);
