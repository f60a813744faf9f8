#include "camera/camera.h"

#include <atomic>

namespace {
std::atomic<uint32_t> current_camera{0};
}

uint32_t camera_get_current_camera() { return current_camera.load(); }
void camera_set_current_camera(uint32_t camera_no) { current_camera.store(camera_no); }
