// The camera layer, the middleware driver and the display glue together on
// the emulated camera stack and panel: starts by the cameras reported, the
// preview buffers, frames shown through the overlays, grabs, pictures and
// the bounded waits, patterns, the window and the flash.
#include "camera_hexamorne/camera_hexamorne.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "camconf/camconf.h"
#include "camera/camera.h"
#include "camera_hexamorne_msm/camera_hexamorne_msm.h"
#include "emu/emu.h"
#include "emu/emu_camera.h"
#include "emu/emu_fb.h"
#include "emu/test/emu_fixture.h"
#include "os/os.h"
#include "screen/screen.h"
#include "screen_linux/screen_linux.h"
#include "screenconf/screenconf.h"
#include "tmr/tmr.h"
#include "vrel/vrel.h"

namespace {

const sizeconfig map_main[] = {{0, 640, 480, 0}, {1, 1920, 1080, 0}, {105, 1944, 1720, 2}, {0xffff, 0, 0, 0}};
const sizeconfig* const maps[2] = {map_main, map_main};
const camera_mem_cfg mem_cfg = {1, 1};
screenconf main_cfg = {"", "/dev/graphics/fb", "mdssfb_80000", 0, 1, 0};
const sizeconfig VGA = {0, 640, 480, 0};

class CameraStack : public ::testing::Test {
protected:
    // A member rather than a constant, because the probe reads its flags from these rows and one
    // test writes vf_rotation; a new fixture object gives each test an untouched table.
    cam_prd_spec prd[2] = {
        {1, 1, "kavo_camera_v4l2", 3, "/system/modules/", "/dev/video0", 0, 0, 2, "/dev/i2c-4", 0x20, "kavo_camera_0", 0},
        {2, 2, "kavo_camera_v4l2", 3, "/system/modules/", "/dev/video2", 3, 0, 2, "/dev/i2c-4", 0x6c, "kavo_camera_1", 0},
    };
    // The order follows the dependencies: the emulator before anything that opens a device, the
    // screen before the camera opens its framebuffer, the camera tables before camera_init, and
    // the glue after the camera layer whose callout table it fills.
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        tmr_init();
        con("time scale 50");  // the probe's 2 s and the waits' bound
        con("camera fps 5");   // still 250 frames a second of the host's
        screen_init();
        screenconf_init();
        screenconf_set(0, &main_cfg);
        screen_linux_init();
        ASSERT_EQ(screen_start(0, 0), 1u);
        camconf_init();
        camconf_sizeconfig_set_map_tab(maps, 2);
        camconf_set_prd_spec(prd, 2);
        camconf_set_mem_config(&mem_cfg);
        camconf_sizeconfig_set_map(1);
        camera_init();
        camera_hexamorne_init();
        camera_hexamorne_msm_init();
        con("camera 1 scene uniform 200 100 50");
    }
    // A taken picture outlives camera_stop, so it has to be released by hand here. The two init
    // calls then clear the modules' state while the emulator is still attached.
    void TearDown() override
    {
        camera_stop();
        if (current_snapshot.buffer)
            camera_release_snapshot(&VGA, 0);
        camera_init();
        screen_init();
        emu_detach();
    }
    static std::vector<std::string> con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out[0]);
        return out;
    }
    // Compares whole lines, so "set 43 0x1" does not count a longer line that merely begins with
    // it.
    static size_t logged(const std::string& line)
    {
        auto log = con("camera log");
        return static_cast<size_t>(std::count(log.begin(), log.end(), line));
    }
    static std::string fb_line() { return con("fb")[0]; }
    // The 6 skips the word "plays " itself, and stoull stops at the first character after the
    // number.
    static uint64_t plays()
    {
        std::string l = fb_line();
        return std::stoull(l.substr(l.find("plays ") + 6));
    }
    // Polls in host time, which the emulator's time scale does not shorten: 300 sleeps of 10 ms
    // give up after about 3 s. The count is read once more at the end, so a frame landing in the
    // last sleep still passes.
    static bool wait_plays(uint64_t more)
    {
        uint64_t start = plays();
        for (int i = 0; i < 300 && plays() < start + more; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return plays() >= start + more;
    }
    // Packs the three bytes of a pixel as 0xRRGGBB, so the scene's 200, 100, 50 reads as 0xc86432.
    // The point has to lie on the panel, since the index is not checked.
    static uint32_t panel(uint32_t x, uint32_t y)
    {
        std::vector<uint8_t> rgb;
        uint32_t w = 0, h = 0;
        emu_fb_shown(0, &rgb, &w, &h);
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

TEST_F(CameraStack, StartsByTheCamerasReported)
{
    // With a single camera reported, only the one facing the named way starts: camera 1 is the
    // back one and camera 2 the front one. The last row has to stay last, because it leaves camera
    // 2 running for the check that follows the loop.
    struct {
        const char* count;
        uint32_t camera;
        int want;
    } cases[] = {
        {"camera count 2", 1, 1},       {"camera count 2", 2, 1},       {"camera count 1 back", 2, 0},
        {"camera count 1 back", 1, 1},  {"camera count 1 front", 1, 0}, {"camera count 1 front", 2, 1},
    };
    for (const auto& c : cases) {
        // Without the stop, a start of the camera already running would succeed without consulting
        // the new count.
        camera_stop();
        con(c.count);
        EXPECT_EQ(camera_start(c.camera), c.want) << c.count << " camera " << c.camera;
    }
    con("camera count 2");
    con("camera log clear");
    EXPECT_EQ(camera_start(2), 1);  // already current: nothing reaches the middleware
    EXPECT_EQ(logged("open 2"), 0u);
    EXPECT_EQ(camera_start(3), 0);  // not in the table
}

TEST_F(CameraStack, ModuleAndServerGateTheOpen)
{
    con("fault camera load");
    EXPECT_EQ(camera_start(1), 0);
    EXPECT_EQ(emu_kmod_loaded("kavo_camera_v4l2"), false);
    con("fault camera none");
    EXPECT_EQ(camera_start(1), 0);  // probed once: the next start does not load it again
    // Loading the module by hand, outside the camera layer, shows that the missing module was all
    // that kept the camera from opening.
    EXPECT_EQ(emu_shell_run("insmod /system/modules/kavo_camera_v4l2.ko"), 0);
    EXPECT_EQ(camera_start(1), 1);
    EXPECT_EQ(camera_stop(), 1);
    con("fault camera server");
    EXPECT_EQ(camera_start(1), 0);
    // The failed start leaves no open camera, so the viewfinder has nothing to run on.
    EXPECT_EQ(camera_start_viewfinder(&VGA, 0), 0);
    con("fault camera none");
}

TEST_F(CameraStack, PreviewBuffersAndFramesOnThePanel)
{
    ASSERT_EQ(camera_start(1), 1);
    // Eleven preview buffers are one too many and ten are accepted, so the pair pins down both
    // sides of the limit. The refused start must also leave the camera able to start again at
    // once.
    con("camera buffers 11");
    EXPECT_EQ(camera_start_viewfinder(&VGA, 0), 0);
    con("camera buffers 10");
    ASSERT_EQ(camera_start_viewfinder(&VGA, 0), 1);
    ASSERT_TRUE(wait_plays(3));
    // Set once (the front and the rotating pipe), played per frame; 640 x 480
    // centred at (220, 720).
    EXPECT_NE(fb_line().find("overlays 2 "), std::string::npos) << fb_line();
    // The 1080 x 1920 panel leaves (1080 - 640) / 2 = 220 columns and (1920 - 480) / 2 = 720 rows
    // before the picture. Its last pixel is therefore (859, 1199), and the two black points lie
    // just outside its left and lower edges.
    EXPECT_EQ(panel(220, 720), 0xc86432u);
    EXPECT_EQ(panel(859, 1199), 0xc86432u);
    EXPECT_EQ(panel(219, 720), 0u);
    EXPECT_EQ(panel(220, 1200), 0u);

    // Frames in buffers the client never gave are returned, not shown.
    con("fault camera foreign");
    // Frames already under way when the fault is set may still be shown, so the count is sampled
    // only after they have drained.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t before = plays();
    // At 250 frames a second this pause spans about 25 frames, enough for a wrongly shown one to
    // move the counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(plays(), before);
    con("fault camera none");
    EXPECT_TRUE(wait_plays(2));

    // A new size builds new preview buffers; the stop unsets the overlay.
    const sizeconfig hd = {1, 1920, 1080, 0};
    ASSERT_EQ(camera_start_viewfinder(&hd, 0), 1);
    ASSERT_TRUE(wait_plays(2));
    // The width shrinks by 1080 / 1920 = 0.5625, which makes the picture about 606 rows high from
    // row 656 on; row 960 is well inside it and column 0 is its left edge.
    EXPECT_EQ(panel(0, 960), 0xc86432u);  // shrunk to the panel's width
    EXPECT_EQ(camera_stop_viewfinder(), 1);
    EXPECT_NE(fb_line().find("overlays 0 "), std::string::npos) << fb_line();
    EXPECT_EQ(panel(540, 960), 0u);
}

TEST_F(CameraStack, TurnedByTheMountingAndTheCommand)
{
    // Written after SetUp handed the table over and before the camera starts, so it relies on the
    // configuration reading these rows in place.
    prd[0].vf_rotation = 2;
    ASSERT_EQ(camera_start(1), 1);
    const sizeconfig hd = {1, 1920, 1080, 0};
    ASSERT_EQ(camera_start_viewfinder(&hd, 0), 1);
    ASSERT_TRUE(wait_plays(2));
    // A quarter turn fills the 1080 x 1920 panel.
    EXPECT_EQ(panel(0, 0), 0xc86432u);
    // Opposite corners in the scene's colour rule out a margin on any side: 1920 x 1080 turned is
    // exactly the panel's size, so nothing is shrunk or centred.
    EXPECT_EQ(panel(1079, 1919), 0xc86432u);
}

TEST_F(CameraStack, GrabAndPictureHoldTheScene)
{
    ASSERT_EQ(camera_start(1), 1);
    con("time scale 1");  // a slow (sanitizer) build renders within the bound
    ASSERT_EQ(camera_start_viewfinder(&VGA, 0), 1);
    const sizeconfig jpeg_row = {105, 1944, 1720, 2};
    // The row with 2 in its last field is refused for a grab, though the same viewfinder serves
    // the VGA row next.
    EXPECT_EQ(camera_grab_viewfinder_frame(&jpeg_row), -1);
    ASSERT_EQ(camera_grab_viewfinder_frame(&VGA), 1);
    std::vector<uint8_t> want = emu_camera_render(1, 640, 480, false);
    // 640 x 480 pixels at one and a half bytes each. The size is asserted first because the
    // comparison below reads as many bytes as the rendered frame has, whatever the snapshot holds.
    ASSERT_EQ(current_snapshot.nbr_of_bytes, 460800u);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), current_snapshot.buffer));
    EXPECT_EQ(camera_snapshot_usable(), 1);

    const sizeconfig hd = {1, 1920, 1080, 0};
    ASSERT_EQ(camera_take_snapshot(&hd), 1);
    std::string frames = con("camera")[2];
    EXPECT_EQ(frames.find("jpeg 0"), std::string::npos) << frames;  // the picture heap holds a JPEG
    want = emu_camera_render(1, 1920, 1080, true);
    ASSERT_EQ(current_snapshot.nbr_of_bytes, 3110400u);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), current_snapshot.buffer));
    // The picture outlives the viewfinder and the camera.
    EXPECT_EQ(camera_stop_viewfinder(), 1);
    EXPECT_EQ(camera_stop(), 1);
    // Saving after both stops proves that the snapshot owns its bytes; the file is those bytes
    // alone, as its size of 1920 x 1080 x 1.5 shows.
    ASSERT_EQ(camera_save_snapshot("/data/p.yuv"), 1);
    struct stat st {};
    ASSERT_EQ(os_stat("/data/p.yuv", &st), 0);
    EXPECT_EQ(st.st_size, 3110400);
    EXPECT_EQ(camera_release_snapshot(&VGA, 0), 1);
    EXPECT_EQ(current_snapshot.buffer, nullptr);
}

TEST_F(CameraStack, WaitsAreBounded)
{
    ASSERT_EQ(camera_start(1), 1);
    ASSERT_EQ(camera_start_viewfinder(&VGA, 0), 1);
    // Each row pairs a fault with the call that would wait on it and the value that call gives up
    // with: -1 for a grab, 0 for the others. The lambdas capture nothing, so they convert to plain
    // function pointers.
    struct {
        const char* fault;
        int (*run)();
        int want;
    } cases[] = {
        {"fault camera picture", [] { return camera_take_snapshot(&VGA); }, 0},
        {"fault camera stall", [] { return camera_grab_viewfinder_frame(&VGA); }, -1},
        {"fault camera lock", [] { return camera_start_autofocus(); }, 0},
        {"fault camera alloc", [] { return camera_take_snapshot(&VGA); }, 0},
    };
    for (const auto& c : cases) {
        con(c.fault);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a frame on its way lands first
        EXPECT_EQ(c.run(), c.want) << c.fault;
        con("fault camera none");
        // Whatever the call left behind is dropped, so that the next row starts without a
        // snapshot.
        if (current_snapshot.buffer)
            camera_release_snapshot(&VGA, 0);
    }
    // The autofocus row ran before the last one, so its failed status of 5 must have survived the
    // picture that followed; a successful run reports 4.
    EXPECT_EQ(camera_get_autofocus_status(), 5);
    // Everything works again afterwards.
    EXPECT_EQ(camera_grab_viewfinder_frame(&VGA), 1);
    EXPECT_EQ(camera_start_autofocus(), 1);
    EXPECT_EQ(camera_get_autofocus_status(), 4);
}

// The grab buffer's mappings, counted at the glue's slots.
struct grab_maps {
    static inline uintptr_t (*real_mmap)(uint32_t, void*);
    static inline int (*real_munmap)(uint32_t, uint32_t, void*);
    static inline int maps, unmaps;
    static inline uintptr_t handle;  // of the last mapping

    // Only a mapping that succeeded is counted. Its handle is kept after the memory is gone, so
    // that a test can ask the emulator whether the block still exists.
    static uintptr_t mmap(uint32_t size, void* heap)
    {
        uintptr_t a = real_mmap(size, heap);
        if (a) {
            maps++;
            handle = static_cast<vrel_heap*>(heap)->mem_handle;
        }
        return a;
    }
    static int munmap(uint32_t a, uint32_t b, void* heap)
    {
        int r = real_munmap(a, b, heap);
        unmaps += r == 1;
        return r;
    }
    // Call it once per test, after SetUp has filled the slots: a second call would save the
    // wrappers as the originals, and the first mapping would then call itself without end. The
    // next SetUp puts the glue's own functions back.
    static void install()
    {
        camera_platform_co* co = camera_get_platform_callout();
        real_mmap = co->mmap, real_munmap = co->munmap;
        co->mmap = mmap, co->munmap = munmap;
        maps = unmaps = 0;
        handle = 0;
    }
    static int live() { return maps - unmaps; }
};

TEST_F(CameraStack, OneGrabMappingWhileTheViewfinderRuns)
{
    grab_maps::install();
    ASSERT_EQ(camera_start(1), 1);
    con("time scale 1");  // a slow (sanitizer) build renders within the bound
    con("camera fps 120");
    ASSERT_EQ(camera_start_viewfinder(&VGA, 0), 1);
    const std::vector<uint8_t> scene = emu_camera_render(1, 640, 480, false);
    const uint8_t* first = nullptr;
    for (int i = 0; i < 30; i++) {
        ASSERT_EQ(camera_grab_viewfinder_frame(&VGA), 1) << "grab " << i;
        // The first grab's address is remembered, and every later grab has to land on it, which
        // shows reuse even before the counters are read.
        first = first ? first : current_snapshot.buffer;
        ASSERT_EQ(current_snapshot.buffer, first) << "grab " << i;
        ASSERT_EQ(current_snapshot.nbr_of_bytes, scene.size());
        ASSERT_TRUE(std::equal(scene.begin(), scene.end(), current_snapshot.buffer)) << "grab " << i;
    }
    EXPECT_EQ(grab_maps::maps, 1);
    EXPECT_EQ(grab_maps::unmaps, 0);

    // Another size maps anew; a release keeps the mapping while the
    // viewfinder runs, its stop frees it.
    const sizeconfig small = {0, 320, 240, 0};
    ASSERT_EQ(camera_grab_viewfinder_frame(&small), 1);
    EXPECT_EQ(current_snapshot.nbr_of_bytes, 115200u);
    EXPECT_EQ(grab_maps::maps, 2);
    // Two mappings made and one live means that the larger one was unmapped when the size changed.
    EXPECT_EQ(grab_maps::live(), 1);
    EXPECT_EQ(camera_release_snapshot(&VGA, 0), 1);
    EXPECT_EQ(grab_maps::live(), 1);
    EXPECT_EQ(camera_stop_viewfinder(), 1);
    EXPECT_EQ(grab_maps::live(), 0);
    EXPECT_EQ(emu_camera_mem_get(grab_maps::handle), nullptr);

    // A held grab outlives the viewfinder and the camera; its release frees it.
    ASSERT_EQ(camera_start_viewfinder(&VGA, 0), 1);
    ASSERT_EQ(camera_grab_viewfinder_frame(&VGA), 1);
    EXPECT_EQ(camera_stop_viewfinder(), 1);
    EXPECT_EQ(camera_stop(), 1);
    EXPECT_EQ(grab_maps::live(), 1);
    EXPECT_TRUE(std::equal(scene.begin(), scene.end(), current_snapshot.buffer));
    EXPECT_EQ(camera_release_snapshot(&VGA, 0), 1);
    EXPECT_EQ(grab_maps::live(), 0);
    EXPECT_EQ(emu_camera_mem_get(grab_maps::handle), nullptr);

    // A grab whose frame never comes frees its mapping; the camera stop
    // frees a released grab's.
    ASSERT_EQ(camera_start(1), 1);
    ASSERT_EQ(camera_start_viewfinder(&VGA, 0), 1);
    ASSERT_EQ(camera_grab_viewfinder_frame(&VGA), 1);
    // The release leaves the mapping cached because the viewfinder is running, so the stalled grab
    // below starts with one to free.
    camera_release_snapshot(&VGA, 0);
    // The faster clock shortens the wait for the frame that never comes; normal time returns
    // before the next real grab.
    con("time scale 50");
    con("fault camera stall");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a frame on its way lands first
    EXPECT_EQ(camera_grab_viewfinder_frame(&VGA), -1);
    EXPECT_EQ(grab_maps::live(), 0);
    con("fault camera none");
    con("time scale 1");
    ASSERT_EQ(camera_grab_viewfinder_frame(&VGA), 1);
    camera_release_snapshot(&VGA, 0);
    EXPECT_EQ(grab_maps::live(), 1);
    // The viewfinder is left running on purpose: the camera stop alone has to free the cached
    // mapping.
    EXPECT_EQ(camera_stop(), 1);
    EXPECT_EQ(grab_maps::live(), 0);
    EXPECT_EQ(emu_camera_mem_get(grab_maps::handle), nullptr);
}

TEST_F(CameraStack, PatternsWindowAndFlash)
{
    EXPECT_EQ(camera_test_pattern(1), -1);  // no open camera
    EXPECT_EQ(camera_set_ae_wb_window(0, 0, 1, 1), -1);
    ASSERT_EQ(camera_start(1), 1);
    // SetUp and the start may have logged settings too, so the counts below begin from an empty
    // log.
    con("camera log clear");
    EXPECT_EQ(camera_test_pattern(3), 1);
    EXPECT_EQ(camera_test_pattern(5), -1);
    EXPECT_EQ(camera_test_pattern(1), 1);
    EXPECT_EQ(logged("set 43 0x1"), 1u);
    // Pattern 3 reports success yet must not reach the middleware as 0x3, while 5 is refused
    // outright.
    EXPECT_EQ(logged("set 43 0x3"), 0u);
    EXPECT_GE(camera_set_ae_wb_window(14, 14, 4, 4), 0);
    // On a grid of 16 columns, row 14 and column 14 give cell 14 x 16 + 14 = 238. Of the 4 x 4
    // window only rows and columns 14 and 15 remain, hence 238, 239, 254 and 255.
    EXPECT_EQ(logged("grid 238 239 254 255"), 1u);
    EXPECT_GE(camera_set_flash(1), 0);
    EXPECT_GE(camera_set_flash(1), 0);
    // Two calls with the same state write the setting once.
    EXPECT_EQ(logged("set 13 0x1"), 1u);
    EXPECT_GE(camera_set_flash(0), 0);
    EXPECT_EQ(logged("set 13 0x0"), 1u);
    EXPECT_EQ(logged("set 14 0x0"), 2u);
}

} // namespace
