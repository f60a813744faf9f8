// The camera commands as a station runs them, against the emulated camera
// stack: the load and its shell commands, the size listing, the viewfinder
// on the panel, a snapshot saved and compared with the scene, auto focus,
// the white-balance window, the EEPROM and the module identity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/fixture.h"

namespace {

class Camera : public station::fresh_fixture {
protected:
    void SetUp() override
    {
        boot();
        connect();
    }
    std::string cmd(const std::string& line) { return tcp->cmd(line); }
};

TEST_F(Camera, Probe)
{
    for (const char* l : {"cams", "caml=1", "cams", "camv=1,0", "cams=1,1", "cams=4,\"/data/s.yuv\"", "cams=5",
                          "cams=0", "camv=0", "caml=0", "caml=2", "caaf=1", "caaf", "crom=1", "caid=3", "caid=1,1"})
        std::printf("%s -> [%s]\n", l, cmd(l).c_str());
    for (const auto& l : con("camera"))
        std::printf("  %s\n", l.c_str());
    for (const auto& l : shell())
        std::printf("  sh %s\n", l.c_str());
}

} // namespace
