// Display commands: dbox dpat dfig dclr dtxt (drawing), lcdl (start a
// screen), lvsm (VSYNC period, kept under trim id 28), lcid (panel id),
// dimg (a BMP file), lcfr (panel frame rate). Each drawing command holds the
// screen layer's lock across its drawing and the invalidate.
#pragma once

#include "dcp/dcp.h"

void f_screen_init();  // command phase

// Draws pattern `mode` of dpat on the active screen (grey: mode 14's level);
// nothing is shown. Modes 9, 13 and 52 on draw nothing.
void f_screen_pattern(uint32_t mode, uint32_t grey);

// Trim id 28: [high, low, low, high] of the value's low 16 bits.
int f_screen_save_vsync(uint32_t value);   // nonzero stored
int f_screen_load_vsync(uint32_t* vsync);  // 1 and the value, or 0 (vsync untouched)

int do_scr_dbox(int id, unsigned action, int count, dcp_val* p_val);
int do_scr_dpat(int id, unsigned action, int count, dcp_val* p_val);
int do_scr_dfig(int id, unsigned action, int count, dcp_val* p_val);
int do_scr_dclr(int id, unsigned action, int count, dcp_val* p_val);
int do_scr_dtxt(int id, unsigned action, int count, dcp_val* p_val);
int do_scr_lcdl(int id, unsigned action, int count, dcp_val* p_val);
int do_scr_lvsm(int id, unsigned action, int count, dcp_val* p_val);
int do_scr_lcid(int id, unsigned action, int count, dcp_val* p_val);
int do_scr_dimg(int id, unsigned action, int count, dcp_val* p_val);
int do_scr_lcfr(int id, unsigned action, int count, dcp_val* p_val);
