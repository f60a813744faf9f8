// The suites' fixture itself: a console line that answers an error fails the
// test, whether it sets up a step or stands alone.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "station/fixture.h"

namespace {

using Fixture = station::fixture;

TEST_F(Fixture, SetUpLineThatAnswersAnErrorFailsTheStep)
{
    EXPECT_NONFATAL_FAILURE(run({{"usb plug nowhere", "CASE?", "CASE:false,OK"}}),
                            "console line \"usb plug nowhere\" answered error:");
    EXPECT_NONFATAL_FAILURE(run({{"no such line", nullptr, ""}}), "answered error: unknown command: no");
    EXPECT_NONFATAL_FAILURE(con("usb plug nowhere"), "answered error:");
    // A good line and the answer the step names pass.
    run({{"usb plug host", "CASE?", "CASE:false,OK"}});
    EXPECT_EQ(svc->console("no such line").size(), 1u);  // the plain console leaves it to the test
}

}  // namespace
