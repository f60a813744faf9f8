// The widget libraries: layout, wrapping, drawing, the stack, argument
// checks, and button and custom events, run by scripts on a memory panel.
#include "luigi_fixture.h"

namespace {

using luigi_test::panel;
using luigi_test::Screens;

struct box {
    uint32_t x, y, w, h;
    bool operator==(const box&) const = default;
};
std::ostream& operator<<(std::ostream& o, const box& b)
{
    return o << "{" << b.x << "," << b.y << "," << b.w << "," << b.h << "}";
}
box box_of(luigi_canvas* w)
{
    return {w->ops->get_x(w), w->ops->get_y(w), w->ops->get_width(w), w->ops->get_height(w)};
}
luigi_canvas* child(luigi_canvas* p, int n)
{
    luigi_canvas* c = p->first_child;
    while (c && n--)
        c = c->next_sibling;
    return c;
}

class LuigiWidgets : public Screens {
protected:
    void configure() override
    {
        cfg_set("luigi", "canvas_padding", CFG_TYPE_INT, 8);
        cfg_set("luigi", "button_padding", CFG_TYPE_INT, 30);
    }
};

TEST_F(LuigiWidgets, LayoutFlowsChildrenInsideThePadding)
{
    ASSERT_TRUE(start(R"(
        screen.init()
        local root = canvas.new()
        local c = canvas.new()
        canvas.add(root, c)
        canvas.set_position(c, 10, 20)
        canvas.set_size(c, 300, 400)
        canvas.add(c, label.new("ab"))
        canvas.add(c, label.new("cd"))
        canvas.add(c, canvas.new())
        local b = button.new("go", function() end)
        canvas.set_size(b, 40, 30)            -- the canvas function works on a button
        canvas.add(c, b)
        canvas.add(c, label.new("xyz"))
        local wrap = label.new("abc")
        canvas.set_padding(wrap, 134)         -- leaves exactly one character width
        canvas.add(c, wrap)
        taboret.push(root)
    )")) << log();
    luigi_canvas* root = luigi_taboret_get_top();
    ASSERT_NE(root, nullptr);
    luigi_canvas* c = child(root, 0);
    // Without a parent: the whole screen; placed: relative to the parent.
    EXPECT_EQ(box_of(root), (box{0, 0, 320, 480}));
    EXPECT_EQ(box_of(c), (box{10, 20, 300, 400}));
    const struct {
        int n;
        box want;
    } rows[] = {
        {0, {18, 28, 284, 24}},   // label: 4 + 1 x (16 + 4)
        {1, {18, 60, 284, 24}},   // after the first and the padding
        {2, {18, 92, 284, 100}},  // a canvas: a quarter of the parent's height
        {3, {10, 20, 40, 30}},    // placed: the parent's origin, its own size
        {4, {18, 238, 284, 24}},  // a placed sibling still counts in the flow
        {5, {18, 270, 284, 584}}, // one character a line: 134 + 3 x (16 + 134)
    };
    for (const auto& r : rows)
        EXPECT_EQ(box_of(child(c, r.n)), r.want) << "child " << r.n;
    EXPECT_EQ(luigi_label_lines(reinterpret_cast<luigi_label*>(child(c, 5))), 3u);
}

TEST_F(LuigiWidgets, LineBreaksAtAnyCharacter)
{
    const struct {
        const char* rest;
        uint32_t avail, cw, want;
    } rows[] = {
        {"abcdef", 16, 16, 1},  // exactly one character width
        {"abcdef", 48, 16, 2},  // the third would reach the width
        {"abcdef", 50, 16, 3},
        {"abcdef", 10, 16, 6},  // narrower than a character: not wrapped
        {"ab", 100, 16, 2},     // the rest ends first
        {"", 100, 16, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(luigi_label_line_len(r.rest, r.avail, r.cw), r.want) << r.rest << " in " << r.avail;
}

// Ink of the text colour in the 16 x 16 cell at (x, y).
bool ink(uint32_t x, uint32_t y, uint32_t colour = 0)
{
    for (uint32_t j = y; j < y + 16; j++)
        for (uint32_t i = x; i < x + 16; i++)
            if (panel::at(i, j) == colour)
                return true;
    return false;
}

TEST_F(LuigiWidgets, DrawingShowsTheTreeParentsFirst)
{
    ASSERT_TRUE(start(R"(
        screen.init()
        local root = canvas.new()
        canvas.set_back_color(root, 0x102030)
        local l = label.new("ab cd")          -- two characters a line: "ab", " c", "d"
        canvas.set_position(l, 0, 0)
        canvas.set_size(l, 2 * 16 + 9, 200)
        canvas.set_back_color(l, 0x00FF00)
        canvas.set_border_color(l, 0x0000FF)
        canvas.add(root, l)
        taboret.push(root)
    )")) << log();
    EXPECT_EQ(panel::at(100, 300), 0x102030u);  // the root's fill
    EXPECT_EQ(panel::at(0, 100), 0x0000FFu);    // the label's border, over the root
    EXPECT_EQ(panel::at(2, 2), 0x00FF00u);      // its fill inside the padding
    uint32_t x = 4, y = 4, line = 16 + 4;
    EXPECT_TRUE(ink(x, y));
    EXPECT_TRUE(ink(x, y + line)) << "a continuation line starts at its first non-space";
    EXPECT_FALSE(ink(x + 16, y + line));
    EXPECT_TRUE(ink(x, y + 2 * line));
    EXPECT_GE(panel::frames, 1);
}

TEST_F(LuigiWidgets, StackHoldsThirtyTwoAndAPoppedTreeComesBackWhole)
{
    ASSERT_TRUE(start(R"(
        screen.init()
        taboret.pop()                          -- empty: nothing happens
        tree = canvas.new()
        canvas.set_back_color(tree, 0xABCDEF)
        local kid = canvas.new()
        canvas.set_back_color(kid, 0x123456)
        canvas.add(tree, kid)
        for i = 1, 33 do taboret.push(canvas.new()) end
    )")) << log();
    EXPECT_EQ(luigi_taboret_depth(), 32);
    // With the stack empty the screen is one white area.
    ASSERT_TRUE(start_more("for i = 1, 32 do taboret.pop() end taboret.update()"));
    EXPECT_EQ(luigi_taboret_depth(), 0);
    EXPECT_EQ(panel::at(0, 0), 0xFFFFFFu);
    EXPECT_EQ(panel::at(319, 479), 0xFFFFFFu);
    // Pushed, popped, collected around, pushed again.
    ASSERT_TRUE(start_more("taboret.push(tree) taboret.pop() collectgarbage() collectgarbage() "
                           "taboret.push(tree) taboret.update()"));
    EXPECT_EQ(panel::at(160, 400), 0xABCDEFu);
    EXPECT_EQ(panel::at(160, 60), 0x123456u);  // the child in the flow
}

TEST_F(LuigiWidgets, ArgumentChecksEndTheScript)
{
    const struct {
        const char* script;
        const char* error;
    } rows[] = {
        {"label.set_text_color(canvas.new(), 1)", "luigi_type 2 expected, got 1"},
        {"custom.set_event_key(button.new('b', print), print)", "luigi_type 8 expected, got 7"},
        {"canvas.add(io.stdout, canvas.new())", "canvas (or inheritage) expected, got userdata"},
        {"canvas.draw({})", "canvas (or inheritage) expected, got table"},
        {"screen.line(1, 2, 3)", "Wrong number of arguments"},
        {"screen.rectangle(1, 2, 3, 4, 5, 6, 7, 8)", "Wrong number of arguments"},
        {"local c = canvas.new() canvas.add(c, c)", "cannot be added to itself"},
        {"local a, b = canvas.new(), canvas.new() canvas.add(a, b) canvas.add(b, a)", "cannot be added to itself"},
        {"button.new('b', 5)", "function expected"},
        {"label.new({})", "string expected"},
        {"print()", "bad argument #1 to 'print'"},
        {"os.exit(0)", "os.exit is not available"},
        {"local p = canvas.new() for i = 1, 70 do local c = canvas.new() canvas.add(c, p) p = c end",
         "widget tree deeper than 64"},
    };
    for (const auto& r : rows) {
        int frames = panel::frames;
        EXPECT_FALSE(start(std::string("screen.init() taboret.push(canvas.new()) ") + r.script)) << r.script;
        EXPECT_NE(log().find(r.error), std::string::npos) << r.script << "\n" << log();
        EXPECT_EQ(panel::frames, frames) << "a failed start draws nothing: " << r.script;
    }
    // What is allowed: a number for text, a button for a canvas function.
    ASSERT_TRUE(start("print(5) canvas.set_size(button.new(7, print), 1, 2) label.get_text(button.new('t', print))"))
        << log();
    // A light userdata, even one pointing at a widget's record, is no widget.
    lua_State* L = luigi_state();
    ASSERT_TRUE(start_more("w = canvas.new()"));
    lua_getglobal(L, "w");
    lua_pushlightuserdata(L, lua_touserdata(L, -1));
    lua_setglobal(L, "light");
    lua_pop(L, 1);
    ASSERT_TRUE(start_more("ok, err = pcall(canvas.draw, light)"));
    EXPECT_EQ(global("ok"), "false");
    EXPECT_NE(global("err").find("canvas (or inheritage) expected, got userdata"), std::string::npos) << global("err");
}

class LuigiEvents : public LuigiWidgets {
protected:
    void SetUp() override
    {
        LuigiWidgets::SetUp();
        ASSERT_TRUE(start(R"(
            screen.init()
            hits, keys, touches = 0, "", ""
            root = canvas.new()
            b = button.new("Go", function(self, x, y)
                hits = hits + 1
                same, at = self == b, x .. "," .. y
            end)
            canvas.set_position(b, 20, 40)
            canvas.set_size(b, 100, 50)
            canvas.add(root, b)
            cu = custom.new()
            canvas.add(root, cu)
            custom.set_event_key(cu, function(code, state) keys = keys .. code .. ":" .. state .. " " end)
            taboret.push(root)
        )")) << log();
    }
};

TEST_F(LuigiEvents, APressInsideAButtonRunsItsHandlerInThePressedColour)
{
    const struct {
        uint32_t x, y, state;
        int hits;
    } rows[] = {
        {20, 40, LUIGI_TOUCH_PRESS, 1},    // the top left corner is inside
        {119, 89, LUIGI_TOUCH_PRESS, 2},   // the last pixel inside
        {120, 60, LUIGI_TOUCH_PRESS, 2},   // right of it
        {50, 90, LUIGI_TOUCH_PRESS, 2},    // below
        {50, 60, LUIGI_TOUCH_RELEASE, 2},  // a release inside
        {50, 60, LUIGI_TOUCH_MOVE, 2},
    };
    for (const auto& r : rows) {
        int before = std::stoi(global("hits")), frames = panel::frames;
        panel::watched.clear();
        touch(r.x, r.y, r.state);
        EXPECT_EQ(global("hits"), std::to_string(r.hits)) << r.x << "," << r.y << " state " << r.state;
        if (r.hits > before) {
            EXPECT_EQ(global("at"), std::to_string(r.x) + "," + std::to_string(r.y));
            // The text in the pressed colour during the call, then the
            // runtime's redraw with the colour restored.
            ASSERT_EQ(panel::frames, frames + 2);
            EXPECT_GT(panel::watched[0], 0);
            EXPECT_EQ(panel::watched[1], 0);
        } else {
            EXPECT_EQ(panel::frames, frames) << "not consumed: no redraw";
        }
    }
    EXPECT_EQ(global("same"), "true") << "the handler gets the button's own userdata";
}

TEST_F(LuigiEvents, KeysReachTheCustomHandlerInRoutingOrder)
{
    key(30, LUIGI_KEY_PRESSED);
    key(30, LUIGI_KEY_RELEASED);
    EXPECT_EQ(global("keys"), "30:2 30:1 ");
    // A message older than 5 s is dropped without a redraw; the age is an
    // unsigned difference, so one stamped across the wrap still counts.
    int frames = panel::frames;
    luigi_message old = msg(LUIGI_MSG_KEY, 31, LUIGI_KEY_PRESSED);
    old.time -= 6000000;
    luigi_process(&old);
    EXPECT_EQ(global("keys"), "30:2 30:1 ");
    EXPECT_EQ(panel::frames, frames);
    luigi_message recent = msg(LUIGI_MSG_KEY, 32, LUIGI_KEY_PRESSED);
    recent.time -= 4000000;
    luigi_process(&recent);
    EXPECT_EQ(global("keys"), "30:2 30:1 32:2 ");
}

TEST_F(LuigiEvents, FailingHandlersAreLoggedAndTheScreenRuns)
{
    put("/data/h.lua", R"(
        b2 = button.new("Boom", function(self) taboret.pop() collectgarbage() error("boom") end)
        canvas.set_position(b2, 0, 0)
        canvas.set_size(b2, 10, 10)
        canvas.add(root, b2)
        custom.set_event_key(cu, function() error("key failed") end)
        custom.set_event_draw(cu, function() error("paint failed") end)
    )");
    ASSERT_TRUE(start_more("dofile('/data/h.lua')"));
    int frames = panel::frames;
    key(30, LUIGI_KEY_PRESSED);
    EXPECT_NE(log().find("key failed"), std::string::npos) << log();
    EXPECT_EQ(panel::frames, frames) << "a failed handler consumes nothing";
    touch(5, 5, LUIGI_TOUCH_PRESS);  // pops its own tree, then fails
    EXPECT_NE(log().find("boom"), std::string::npos) << log();
    EXPECT_NE(log().find("stack traceback"), std::string::npos);
    ASSERT_NE(luigi_state(), nullptr);
    EXPECT_EQ(luigi_taboret_depth(), 0);
    process(LUIGI_MSG_USER);  // a redraw: the empty stack, white
    EXPECT_EQ(panel::at(5, 5), 0xFFFFFFu);
}

} // namespace
