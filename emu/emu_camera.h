// The camera stack behind the stand-in libvrel (emu/platform/vrel): the
// camera server, two cameras with their scenes, and the shared memory the
// service maps. It lives in that library, so the service's Vrel_ calls and
// the console (emu/models/imaging/emu_camera.cpp) reach the same cameras.
//
// A camera opens only while the server runs and its module is loaded (the
// hooks say). Frames are rendered from the camera's scene at the asked size
// in the Y-plane-then-V,U layout (4:2:0): the same settings give the same
// bytes. On the scene: exposure x gain (clipped), the flash brightening a
// picture (its parameter or the flash LED lit), a blur by the lens's
// distance from focus, and seeded noise (off by default). Test pattern 1
// (the data-line pattern, parameter 43) replaces the scene; every byte the
// sensor sends passes its data lines, which faults can break. Scenes are rows of a table of kinds (emu_camera_scene_add), so
// later models add charts beside the built-in "uniform R G B".
//
// Threads: every function may be called from any thread; each camera's
// frame thread and event thread call the service without a lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct emu_camera_hooks {
    std::function<bool()> server_up;  // the camera server runs and its module is loaded
    std::function<void(int ms)> sleep;  // on the phone's clock
    std::function<bool()> flash_lit;
};
// At each attach: a fresh stack (no camera open, default scenes, no faults).
void emu_camera_reset(emu_camera_hooks hooks);

// One image as the scene renders it: RGB, 3 bytes a pixel.
struct emu_camera_view {
    double exposure = 1, gain = 1;
    double brighten = 1;  // the flash
};
using emu_camera_render_fn =
    std::function<void(const std::vector<std::string>& args, uint32_t w, uint32_t h, std::vector<uint8_t>* rgb)>;
struct emu_camera_scene_kind {
    std::string name;
    std::string usage;  // the arguments, for the console's help
    // Checks the arguments (throws std::invalid_argument with a reason).
    std::function<void(const std::vector<std::string>& args)> check;
    emu_camera_render_fn render;
};
void emu_camera_scene_add(emu_camera_scene_kind kind);
std::vector<std::string> emu_camera_scene_kinds();

enum class emu_camera_fault {
    none, open, alloc, free, preview, picture, lock, stall, foreign, empty,
};
void emu_camera_fault_set(emu_camera_fault f);
// The sensor's data lines, 0 to 7 (-1: none): one stuck at a level, one
// pair shorted (both carry the AND of the two). Every byte of every frame
// and picture passes them.
void emu_camera_lines_set(int stuck_line, int stuck_level, int short_a, int short_b);
void emu_camera_lines_get(int* stuck_line, int* stuck_level, int* short_a, int* short_b);

// Console state and knobs; camera 1 main (back), 2 sub (front).
std::vector<std::string> emu_camera_status();
void emu_camera_count_set(uint32_t count, uint32_t facing);
void emu_camera_buffers_set(uint32_t count);  // preview buffers asked for
void emu_camera_fps_set(uint32_t fps);
// Throws std::invalid_argument for an unknown kind or bad arguments.
void emu_camera_scene_set(int camera, const std::string& kind, const std::vector<std::string>& args);
void emu_camera_exposure_set(int camera, double exposure, double gain);
// The lens's distance from focus (blur radius in pixels); auto focus brings it to 0.
void emu_camera_focus_set(int camera, double lens);
// Noise of up to sigma per channel from a seeded generator; 0 is off.
void emu_camera_noise_set(int camera, double sigma, uint32_t seed);
void emu_camera_lock_set(bool locks, uint32_t delay_ms);
void emu_camera_eeprom_set(int camera, const std::vector<uint8_t>& bytes);
void emu_camera_status_set(int camera, bool good);
void emu_camera_sums_set(int camera, const uint32_t sums[4]);
std::vector<std::string> emu_camera_log();
void emu_camera_log_clear();
// RGB of the last picture taken or frame delivered; false when none.
bool emu_camera_image(bool picture, std::vector<uint8_t>* rgb, uint32_t* w, uint32_t* h);
// YUV bytes the camera's scene gives at w x h with the current settings.
std::vector<uint8_t> emu_camera_render(int camera, uint32_t w, uint32_t h, bool picture);

// Shared memory for the display: the mapping behind a memory handle, kept
// alive while the caller holds it.
struct emu_camera_mem {
    uint8_t* addr;
    size_t len;
};
std::shared_ptr<const emu_camera_mem> emu_camera_mem_get(uintptr_t handle);
