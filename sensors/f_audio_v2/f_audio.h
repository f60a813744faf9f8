// The audio commands: aloop, again, gain, aurst, ajdt, tgen, adump, aupth,
// arec, aplay, aucal. Each packs its values into the engine's code word or
// gain word (audio.h), calls the engine under audio_cmd_lock() and answers.
#pragma once

#include "dcp/dcp.h"

void f_audio_init();  // command phase
int f_audio_resp_conv(int r);
int do_aloop(int id, unsigned action, int count, dcp_val* p_val);
int do_again(int id, unsigned action, int count, dcp_val* p_val);
int do_gain(int id, unsigned action, int count, dcp_val* p_val);
int do_aurst(int id, unsigned action, int count, dcp_val* p_val);
int do_ajdt(int id, unsigned action, int count, dcp_val* p_val);
int do_tgen(int id, unsigned action, int count, dcp_val* p_val);
int do_adump(int id, unsigned action, int count, dcp_val* p_val);
int do_aupth(int id, unsigned action, int count, dcp_val* p_val);
int do_arec(int id, unsigned action, int count, dcp_val* p_val);
int do_aplay(int id, unsigned action, int count, dcp_val* p_val);
int do_aucal(int id, unsigned action, int count, dcp_val* p_val);
