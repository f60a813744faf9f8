// The emulated sound card: the WCD9320 codec's mixer controls and PCMs as
// alsa-lib sees them (through the plugins in emu/platform/sndcard), its
// register file and headset-jack file in debugfs, and the shell tools arec
// and aplay. At attach the phone writes the ALSA configuration under its
// root and points ALSA_CONFIG_PATH at it, so alsa-lib reads nothing of the
// host's and opens none of its devices.
//
//   audio                                 the PCMs: open, running, rate, channels, frames, xruns
//   audio ctl log [clear]                 the control writes, "NUMID=VALUE" a line
//   audio ctl get NUMID                   an element's value
//   audio capture silence|loop|tone HZ AMP [left|right|both]
//   audio jack D                          the digit the jack file holds
//   audio reg REG [VAL]                   a codec register
//   audio anc                             the writes to the ANC coefficient ports
//   fault audio ctl NUMID | xrun | absent | stuck REG | arec EXIT | aplay EXIT
//
// The card runs on host time (not the phone's scaled clock): streams move
// at their rate whatever the time scale.
#pragma once

#include <string>
#include <vector>

void emu_audio_init();

// For in-process tests: the control writes so far ("NUMID=VALUE").
std::vector<std::string> emu_audio_ctl_log();
