// The general chart test as a station runs it: the emulated camera's chart
// captured at two sizes and loaded back, its perturbations, a uniform
// scene, the parameters over camg and the pictures the test refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/fixture.h"

namespace {

class CameraGeneral : public station::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        if (!loaded_) {
            expect({{"caml=1", "CAML:,OK"}});
            loaded_ = true;
        }
        expect({{"cams=0", "CAMS:,OK"}});
    }
    inline static bool loaded_ = false;
};

const char* const PASS = "CAMG:0x0,0x0,0x0,0x0,0x0,OK";

TEST_F(CameraGeneral, CleanChartPassesCapturedAndLoaded)
{
    con("camera 1 scene chart");
    expect({
        {"cams=1,1", "CAMS:,OK"},  // 1920 x 1080
        {"camg", PASS},
        {"cams=4,\"/data/chart1080.yuv\"", "CAMS:,OK"},
        {"cams=1,4", "CAMS:,OK"},  // 1600 x 1200
        {"camg", PASS},
        {"cams=4,\"/data/chart1200.yuv\"", "CAMS:,OK"},
        {"cams=0", "CAMS:,OK"},
        {"cams=5,1920,1080,0", "CAMS:,OK"},
        {"cams=6,\"/data/chart1080.yuv\"", "CAMS:,OK"},
        {"camg", PASS},
        {"cams=0", "CAMS:,OK"},
        {"cams=5,1600,1200,0", "CAMS:,OK"},
        {"cams=6,\"/data/chart1200.yuv\"", "CAMS:,OK"},
        {"camg", PASS},
        {"camg?", PASS},
        // The same bytes as another size, a JPEG row, an odd width: refused.
        {"cams=5,1918,1080,2", "CAMS:,OK"},
        {"camg", "CAMG:,ERROR"},
        {"cams=5,1599,1200,0", "CAMS:,OK"},
        {"camg", "CAMG:,ERROR"},
        {"cams=5,1600,1202,0", "CAMS:,OK"},  // more bytes than the file holds
        {"camg", "CAMG:,ERROR"},
        {"cams=5,1598,1200,0", "CAMS:,OK"},  // fewer: a run, a chart off its grid
        {"camg=?",
         "CAMG:Camera general test.,camg      [(0-255)[,(0-65535)]]                             test/set param/get "
         "param,OK"},
    });
    EXPECT_EQ(file("/data/chart1200.yuv").size(), 1600u * 1200 * 3 / 2);
}

TEST_F(CameraGeneral, UniformSceneHasNoMarkers)
{
    con("camera 1 scene uniform 128 128 128");
    expect({{"cams=1,1", "CAMS:,OK"}, {"camg", "CAMG:0xf10,0x1,0x1,0x1,0x1,OK"}});
}

TEST_F(CameraGeneral, PerturbationsAnswerTheirCodes)
{
    struct {
        const char* scene;
        const char* answer;
    } cases[] = {
        {"chart tilt 15", "CAMG:0x20,0x1,0x1,0x1,0x1,OK"},
        {"chart stretch 15", "CAMG:0x40,0x1,0x1,0x1,0x1,OK"},
        {"chart markers 7", "CAMG:0x810,0x1,0x1,0x1,0x1,OK"},
        {"chart blur 0.3", "CAMG:0x0,0x0,0x0,0x0,0x1f10,OK"},
        {"chart bars 14", "CAMG:0x0,0x0,0x110,0x0,0x0,OK"},
        {"chart patch 1 40 40 200", "CAMG:0x0,0x210,0x0,0x0,0x0,OK"},
        {"chart wash 2 80", "CAMG:0x0,0x420,0x0,0x0,0x0,OK"},
        {"chart dip 60", "CAMG:0x0,0x0,0x0,0x5,0x0,OK"},
        {"chart lines 0.1", "CAMG:0x0,0x0,0x0,0x0,0x1f10,OK"},
    };
    for (const auto& c : cases) {
        con(std::string("camera 1 scene ") + c.scene);
        expect({{"cams=0", "CAMS:,OK"}, {"cams=1,4", "CAMS:,OK"}, {"camg", c.answer}});
    }
    con("camera 1 scene chart");
    // The camera's own focus blur (12 pixels) smears the lines as the chart's does.
    con("camera 1 focus 12");
    expect({{"cams=0", "CAMS:,OK"}, {"cams=1,4", "CAMS:,OK"}, {"camg", "CAMG:0x0,0x0,0x0,0x0,0x1f10,OK"}});
    con("camera 1 focus 0");
}

TEST_F(CameraGeneral, ParametersReadAndSet)
{
    con("camera 1 scene chart");
    expect({
        {"camg=16", "CAMG:0x14,OK"},  {"camg=17", "CAMG:0x32,OK"},  {"camg=18", "CAMG:0x5,OK"},
        {"camg=32", "CAMG:0x19,OK"},  {"camg=45", "CAMG:0x14,OK"},  {"camg=48", "CAMG:0x64,OK"},
        {"camg=49", "CAMG:0x50,OK"},  {"camg=64", "CAMG:0xf,OK"},   {"camg=65", "CAMG:0x14,OK"},
        {"camg=80", "CAMG:0x3,OK"},   {"camg=83", "CAMG:0x23,OK"},  {"camg=15", "CAMG:,ERROR"},
        {"camg=19", "CAMG:,ERROR"},   {"camg=96", "CAMG:,ERROR"},   {"camg=19,1", "CAMG:,ERROR"},
        {"camg=17,300", "CAMG:,OK"},  {"camg=17", "CAMG:0x2c,OK"},  {"camg=18,100000", "CAMG:,OK"},
        {"camg=18", "CAMG:0x186a0,OK"},
        {"cams=1,4", "CAMS:,OK"},
        {"camg", "CAMG:0xf10,0x1,0x1,0x1,0x1,OK"},  // runs of 100000 red pixels: none
        {"camg=18,5", "CAMG:,OK"},    {"camg=17,50", "CAMG:,OK"},
        {"camg=16,255", "CAMG:,OK"},  // search areas larger than the picture
        {"camg", "CAMG:0xf10,0x1,0x1,0x1,0x1,OK"},
        {"camg=16,20", "CAMG:,OK"},   {"camg=83,90", "CAMG:,OK"},
        {"camg", "CAMG:0x0,0x0,0x0,0x0,0xf10,OK"},  // the corners' contrast is not 90 %
        {"camg=83,35", "CAMG:,OK"},   {"camg", PASS},
    });
}

} // namespace
