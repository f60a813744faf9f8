// Camera middleware driver: the camera layer's back end over libvrel. It
// opens a camera, runs the preview (frames arrive on the middleware's frame
// thread and are shown through the display glue), grabs one frame, takes a
// picture into shared memory, runs auto focus and reads the module's data.
//
// Threads: the operations run on the commanding thread, serialised by the
// camera commands' lock (the auto-lock wait runs without it). The frame
// callbacks never take that lock; each hand-over (grab, picture, auto lock)
// has its own mutex and condition, and every wait is bounded
// (CAMERA_HEXAMORNE_WAIT_MS on the phone's clock): a wait that runs out
// gives -1 and the hand-over is forgotten, so a late callback lands nowhere.
// Without a client or an open camera every operation gives -1.
#pragma once

#include <cstdint>

constexpr uint32_t CAMERA_HEXAMORNE_WAIT_MS = 10000;

void camera_hexamorne_init();  // driver phase: fills the layer's slots
