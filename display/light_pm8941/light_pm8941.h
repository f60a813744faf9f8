// The PM8941 display-backlight LED string test, over SPMI bus 0. Its table
// is the LED layer's string-test driver. Each call runs to its end on the
// calling thread (a command thread); the test takes no lock, as the
// command that runs it is the only user.
#pragma once

#include <cstdint>

void light_pm8941_init();  // second phase: attaches the driver table
int light_pm8941_lsot_start();
// 0 on an SPMI failure (and for string 0), 4 for no such string, 3 when
// the string is faulty, 2 when it is not.
int light_pm8941_lsot_check_status(uint8_t n);
int light_pm8941_lsot_finish();
