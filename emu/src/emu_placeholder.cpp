// Replaced by the emulated phone's core.
void emu_placeholder() {}
