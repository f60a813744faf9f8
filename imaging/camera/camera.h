// Camera layer: which camera is running (0 none, 1 main, 2 sub).
#pragma once

#include <cstdint>

uint32_t camera_get_current_camera();
void camera_set_current_camera(uint32_t camera_no);
