// The phone's framebuffers (emu/models/display/emu_fb.cpp): fb0 the main
// panel "mdssfb_80000", 1080x1920 at 32 bpp with memory for two frames; fb1
// the HDMI output "mdssfb_70000", one frame of 1920x1080 at 32 bpp. Each is
// a memfd that the service maps through the seam and the model maps too.
// Beside them: /dev/vsync_measurement, the DSI read/result debug pair and
// the panel's change_fps attribute; /dev/tty0 is absent.
//
// Console (help fb): fb; fb N shot [FILE] | pixel X Y | crc | autoshot
// on|off | id TEXT | size W H BPP | format R G B T (each OFF/LEN) | frames
// 1|2; vsync [VALUE]; dsi result LINE... ; dsi writes; fps [N]. Faults:
// fault /dev/graphics/fbN fail get|put|pan|blank|mmap (one request fails;
// mmap at the next open), and the node faults of every path.
//
// What a shot shows: the frame at the offset of the last pan, decoded with
// the advertised format, with the MDP front overlay (a camera frame in
// shared memory, emu_camera.h) above it until it is unset; black while
// blanked. fb0 takes the overlay requests set, unset and play: a rotating
// overlay (flag 0x80) writes its source turned into its destination memory.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// RGB bytes (3 a pixel, rows top first) of what fb N shows; false for no N.
bool emu_fb_shown(int n, std::vector<uint8_t>* rgb, uint32_t* width, uint32_t* height);
// The 0x40046DFF request values fb N was given, in order.
std::vector<uint32_t> emu_fb_private_requests(int n);
// How many frames the front MDP overlay of fb N has composed.
uint64_t emu_fb_plays(int n);
// Writes RGB bytes (3 a pixel, rows top first) as a PNG file of the host.
bool emu_png_write(const std::string& host_path, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h);
