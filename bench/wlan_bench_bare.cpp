// A bare phone program: it attaches to the phone named by FYX_EMU_ROOT and
// exits. The WLAN bench starts it the way the tool is started, as the
// baseline of one tool run.
#include "emu/emu.h"

int main() { return emu_attach_from_env() == 0 ? 0 : 1; }
