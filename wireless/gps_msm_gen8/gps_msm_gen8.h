// GPS driver over the modem's DIAG request channel (ftm_linux): the
// carrier-to-noise measurement of the MSM's GPS test mode. Results: 0
// success, 1 failure.
//
// A measurement enters RF mode, configures the log mask of equipment 1,
// asks for the measurement, polls the channel's collected log for the
// 33-byte record and always leaves RF mode again.
//
// Threads and locks: commands of any channel call in. The background
// thread is started and collected under one lock, so only one exists and
// only one caller collects it. A measurement (in the caller's thread or the
// background one) holds a second lock for its whole run, so two never
// interleave their requests; other users of the channel still get in
// between single requests. Pauses and polls sleep through the timer
// service (the seam's clock).
#pragma once

#include <cstdint>

void gps_msm_gen8_init();  // command phase: attaches to the gps layer

// Starts getCnrThread unless one exists; 0 when one runs after the call.
int gps_msm_gen8_trigger_snr(uint16_t samples, uint8_t iterations);
// Collects the background thread when one exists (its values, not these),
// else measures now. 0 with the C/N0 in tenths and the peak bin index.
int gps_msm_gen8_get_snr(uint16_t samples, uint8_t iterations, uint32_t* p_cno, uint32_t* p_index);
