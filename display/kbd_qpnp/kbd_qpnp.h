// The PMIC power-key driver: while a key test runs, a long press of the
// power key must not reset the phone. Start and stop come from the key
// test's command (one at a time); the saved timers are its own.
#pragma once

void kbd_qpnp_init();  // second phase: attaches the driver table to kbd
void kbd_qpnp_start();
// Restores the timers only after a start saved them.
void kbd_qpnp_stop();
