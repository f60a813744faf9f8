// mdml with and without a log driver.
#include "f_mdml/f_mdml.h"

#include <string>

#include "f_modem/test/ident_parse.h"
#include "mdml/mdml.h"

namespace {

std::vector<std::string> calls;
// What each fake operation returns; the comma operator in the table records the call first and
// then yields this.
int result = 0;

const mdml_co fake_co = {
    [] { return calls.push_back("off"), result; },
    [](const char* t) { return calls.push_back(std::string("on ") + t), result; },
    [](const char* t) { return calls.push_back(std::string("mask ") + t), result; },
    [](const char* t) { return calls.push_back(std::string("rm ") + (t ? t : "(none)")), result; },
};

class FMdml : public IdentParse {
protected:
    void SetUp() override
    {
        // Both globals outlive a test. WithoutADriverEveryOperationFails also relies on mdml_init
        // dropping a driver attached by an earlier test.
        calls.clear();
        result = 0;
        mdml_init();
        start_parser({f_mdml_init});
    }
};

TEST_F(FMdml, OperationsGetTheirTexts)
{
    mdml_cmd_co_attach(&fake_co);
    expect({
        {"mdml=0", DCP_OK, {"MDML: "}},
        {"mdml=1,20141001T1957", DCP_OK, {"MDML: "}},
        {"mdml=2,/data/a,b.cfg", DCP_OK, {"MDML: "}},
        {"mdml=3", DCP_OK, {"MDML: "}},
        {"mdml=3,x", DCP_OK, {"MDML: "}},
        {"mdml=1", DCP_SYNTAX, {}},
        {"mdml=4,x", DCP_SYNTAX, {}},
    });
    // The two SYNTAX rows left no call, and the comma in the mask path did not split the text.
    EXPECT_EQ(calls, (std::vector<std::string>{"off", "on 20141001T1957", "mask /data/a,b.cfg", "rm (none)", "rm x"}));
    // Any non-zero result is a failure, not just 1 or -1.
    result = 5;
    expect({{"mdml=0", DCP_ERROR, {"MDML: "}}});
}

TEST_F(FMdml, WithoutADriverEveryOperationFails)
{
    expect({
        {"mdml=0", DCP_ERROR, {"MDML: "}},
        {"mdml=3", DCP_ERROR, {"MDML: "}},
        {"mdml", DCP_ERROR, {}},
    });
    // Attaching null is a broken contract that ends the process, so it is checked in a child
    // process.
    EXPECT_EXIT(mdml_cmd_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
}

} // namespace
