// Camera commands: load and unload a camera, the viewfinder, the snapshot
// (take, release, save, load, size), auto focus, the image tests, the
// white-balance calibration, the module's EEPROM and identity.
//
// Threads: handlers run on the commanding channel's thread. One camera lock
// serialises them; the auto-lock wait of caaf=1 runs without it, so a
// second caaf=1 or a cancel from another station answers at once.
#pragma once

#include "dcp/dcp.h"

void f_camera_init();  // commands phase

int do_camv(int id, unsigned action, int count, dcp_val* p_val);
int do_caml(int id, unsigned action, int count, dcp_val* p_val);
int do_cams(int id, unsigned action, int count, dcp_val* p_val);
int do_caaf(int id, unsigned action, int count, dcp_val* p_val);
int do_camf(int id, unsigned action, int count, dcp_val* p_val);
int do_camb(int id, unsigned action, int count, dcp_val* p_val);
int do_camc(int id, unsigned action, int count, dcp_val* p_val);
int do_caii(int id, unsigned action, int count, dcp_val* p_val);
int do_ispd(int id, unsigned action, int count, dcp_val* p_val);
int do_cwbc(int id, unsigned action, int count, dcp_val* p_val);
int do_crom(int id, unsigned action, int count, dcp_val* p_val);
int do_camg(int id, unsigned action, int count, dcp_val* p_val);
int do_cama(int id, unsigned action, int count, dcp_val* p_val);
int do_caid(int id, unsigned action, int count, dcp_val* p_val);
