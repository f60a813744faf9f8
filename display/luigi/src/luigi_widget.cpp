// The widget libraries: records, layout, drawing, events and the stack.
#include "luigi/luigi_widget.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "luigi/luigi.h"
#include "screen/screen.h"

// Builds the Lua libraries canvas, label, button, custom, screen and taboret over a tree of widget
// records kept in Lua userdata. A widget's C fields hold raw links and flags for layout, drawing
// and events, while its uservalue table holds the Lua references that keep those links valid, so
// both have to change together. Positions and sizes are computed through the ops tables on demand
// and not stored. Scripts build a tree, push its root on the taboret and call update, which draws
// the top tree and invalidates the screen. The defaults in luigi_cfg are read when a widget is
// created, so later changes leave existing widgets alone.
luigi_widget_cfg luigi_cfg;

namespace {

// Trees deeper than this are refused: layout and drawing recurse along
// the tree on the UI thread's stack.
constexpr int MAX_DEPTH = 64;

const char* const WIDGETS = "luigi.widgets";  // registry: light pointer -> userdata (weak)
const char* const STACK = "luigi.taboret";     // registry: the stack's hold

struct kind {
    uint32_t bit;
    const char* meta;
};
// A widget is recognised only by a metatable listed here: widgets_setup creates them from this
// table and luigi_checktype tries them in turn. A new kind needs its entry before new_widget can
// use its name.
const kind kinds[] = {
    {LUIGI_CANVAS, "luigi.canvas"},
    {LUIGI_LABEL, "luigi.label"},
    {LUIGI_BUTTON, "luigi.button"},
    {LUIGI_CUSTOM, "luigi.custom"},
};

// Lua's collector does not see these raw pointers; the widget in slot i is held by entry i + 1 of
// the registry's STACK table.
luigi_canvas* stack[LUIGI_STACK_DEPTH];
int stack_top = -1;

// Numbers of the screen library, truncated; out of range gives 0.
uint32_t num_arg(lua_State* L, int i)
{
    // Going through int64_t keeps negative numbers defined: -1.5 truncates to -1 and becomes
    // 0xFFFFFFFF. NaN fails both comparisons below and gives 0.
    double d = std::trunc(luaL_checknumber(L, i));
    if (!(d > -9.2e18 && d < 9.2e18))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(d));
}
// Keeps the low 32 bits, so -1 is stored as 0xFFFFFFFF.
uint32_t int_arg(lua_State* L, int i) { return static_cast<uint32_t>(luaL_checkinteger(L, i)); }

// ---- the widget's uservalue: children [1..n], parent, text, handlers -----

void push_uv(lua_State* L, luigi_canvas* w)
{
    // Leaves just the uservalue table on the stack; the widget is pushed only to reach it.
    luigi_push_widget(L, w);
    lua_getuservalue(L, -1);
    lua_remove(L, -2);
}

// Pushes field name of w's uservalue.
void push_field(lua_State* L, luigi_canvas* w, const char* name)
{
    push_uv(L, w);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
}

// uservalue(w)[name] = the value at index (absolute).
void set_field(lua_State* L, int w_index, const char* name, int value_index)
{
    // Pushing the uservalue shifts relative indices, which is why value_index has to be absolute.
    lua_getuservalue(L, w_index);
    lua_pushvalue(L, value_index);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

// Leaves the new userdata on top of the stack and returns its address. That address is also the
// registry key and is later passed as a luigi_canvas*, so the canvas part must lie at offset 0 of
// T. The metatables get no __gc here, so T's destructor does not run and T must not need one.
template <class T>
T* new_widget(lua_State* L, const char* meta)
{
    void* p = lua_newuserdata(L, sizeof(T));
    // The value-initialisation matters: links, placed, the has_ flags and text have to start out
    // null or zero, since the setup functions do not set them all.
    T* w = new (p) T{};
    luaL_setmetatable(L, meta);
    lua_newtable(L);
    lua_setuservalue(L, -2);
    // The table has weak values, so this entry lets luigi_push_widget find the widget without
    // keeping it alive.
    lua_getfield(L, LUA_REGISTRYINDEX, WIDGETS);
    lua_pushlightuserdata(L, w);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return w;
}

// ---- layout -------------------------------------------------------------

uint32_t canvas_get_x(luigi_canvas* w)
{
    luigi_canvas* p = w->parent;
    if (!p)
        return w->x;
    // A placed widget counts from the parent's edge, a flowed one from inside its padding. With
    // the parent at 100 and padding 5, a placed widget with x 10 lands at 110 and a flowed one
    // with x 0 at 105.
    if (w->placed)
        return p->ops->get_x(p) + w->x;
    return p->ops->get_x(p) + w->x + p->padding;
}

// Flowed children are stacked downwards in the order they were added. With the parent at 0,
// padding 5 and a first child 120 high, the second child starts at 5 + 120 + 5 = 130. The walk
// takes every earlier sibling into account, placed ones included.
uint32_t canvas_get_y(luigi_canvas* w)
{
    luigi_canvas* p = w->parent;
    if (!p)
        return w->y;
    if (w->placed)
        return p->ops->get_y(p) + w->y;
    uint32_t y = p->ops->get_y(p) + p->padding;
    for (luigi_canvas* s = p->first_child; s && s != w; s = s->next_sibling)
        y += s->ops->get_height(s) + p->padding;
    return y;
}

// A root fills the screen whatever set_size stored; the width field counts only for a placed
// child.
uint32_t canvas_get_width(luigi_canvas* w)
{
    luigi_canvas* p = w->parent;
    if (!p)
        return screen_width();
    if (w->placed)
        return w->width;
    uint32_t pw = p->ops->get_width(p);
    // Doubling in 64 bits keeps a huge padding from wrapping. A parent 320 wide with padding 10
    // leaves 300; with padding 160 nothing would be left, so the full 320 is used.
    uint64_t twice = 2ull * p->padding;
    return pw > twice ? pw - static_cast<uint32_t>(twice) : pw;
}

uint32_t canvas_get_height(luigi_canvas* w)
{
    luigi_canvas* p = w->parent;
    if (!p)
        return screen_height();
    if (w->placed)
        return w->height;
    // A flowed canvas takes a quarter of its parent's height, 120 in a parent of 480, however many
    // siblings it has.
    return p->ops->get_height(p) / 4;
}

// Width left for text inside the label's own padding, with the same fallback to the full width as
// canvas_get_width. Line counting and drawing both use it, so they break the text at the same
// places.
uint32_t label_avail(luigi_label* l)
{
    luigi_canvas* c = &l->base;
    uint32_t w = c->ops->get_width(c);
    uint64_t twice = 2ull * c->padding;
    return twice < w ? w - static_cast<uint32_t>(twice) : w;
}

uint32_t label_get_height(luigi_canvas* w)
{
    if (!w->parent)
        return screen_height();
    if (w->placed)
        return w->height;
    auto* l = reinterpret_cast<luigi_label*>(w);
    // One padding above the first line and one below each line: with 16-pixel characters and
    // padding 2, one line gives 20 and two give 38. The line count depends on the width alone, so
    // asking for it here does not lead back to the height.
    return w->padding + luigi_label_lines(l) * (screen_char_height() + w->padding);
}

// ---- drawing --------------------------------------------------------------

void canvas_draw(lua_State*, luigi_canvas* w)
{
    screen_rectangle(w->ops->get_x(w), w->ops->get_y(w), w->ops->get_width(w), w->ops->get_height(w),
                     w->border_color, w->back_color, 1);
}

void label_draw(lua_State* L, luigi_canvas* w)
{
    auto* l = reinterpret_cast<luigi_label*>(w);
    // The box goes first because it is filled and would cover the text.
    l->base_ops->draw(L, w);
    if (!l->text)
        return;
    uint32_t cw = screen_char_width(), ch = screen_char_height(), avail = label_avail(l);
    uint32_t x = w->ops->get_x(w) + w->padding, y = w->ops->get_y(w) + w->padding;
    std::string line;
    // The body runs once even for an empty text, matching the single line that luigi_label_lines
    // reports for it. Otherwise each pass consumes at least one character, so the loop ends.
    for (const char* p = l->text; ; ) {
        uint32_t n = luigi_label_line_len(p, avail, cw);
        const char* from = p;
        if (p != l->text)
            while (from < p + n && *from == ' ')
                from++;  // a continuation line starts at its first non-space
        // screen_print takes a terminated string, so each piece is copied out of the text. Skipped
        // spaces still belong to the n characters consumed, which keeps the line count equal to
        // that of luigi_label_lines.
        line.assign(from, static_cast<size_t>(p + n - from));
        screen_print(line.c_str(), x, y, l->text_color);
        y += ch + w->padding;
        p += n;
        if (!*p)
            break;
    }
}

// A custom widget gets no box of its own; what appears is what its paint handler draws, and
// without one only its children show.
void custom_draw(lua_State* L, luigi_canvas* w)
{
    auto* c = reinterpret_cast<luigi_custom*>(w);
    if (!c->has_paint)
        return;
    push_field(L, w, "paint");
    luigi_pcall(L, 0, 0);
}

// Draws a parent before its children and siblings in the order they were added, so later widgets
// cover earlier ones. The recursion is bounded by the depth limit in canvas_add.
void draw_tree(lua_State* L, luigi_canvas* w)
{
    w->ops->draw(L, w);
    for (luigi_canvas* c = w->first_child; c; c = c->next_sibling)
        draw_tree(L, c);
}

// ---- events ---------------------------------------------------------------

int button_event(lua_State* L, luigi_canvas* w, const luigi_message* m)
{
    auto* b = reinterpret_cast<luigi_button*>(w);
    // Only a press counts; other touch states return 0, as does a button without a handler.
    if (m->type != LUIGI_MSG_TOUCH || m->c != LUIGI_TOUCH_PRESS || !b->has_handler)
        return 0;
    uint64_t x = static_cast<uint32_t>(m->a), y = static_cast<uint32_t>(m->b);
    // Sums are taken in 64 bits so that an edge near the top of the 32-bit range does not wrap.
    // Left and top edges are inside, right and bottom outside: a button at 10 with width 50 takes
    // x from 10 to 59.
    uint64_t gx = w->ops->get_x(w), gy = w->ops->get_y(w);
    if (x < gx || x >= gx + w->ops->get_width(w) || y < gy || y >= gy + w->ops->get_height(w))
        return 0;
    push_field(L, w, "handler");
    luigi_push_widget(L, w);  // the argument keeps the button alive through the call
    lua_pushnumber(L, static_cast<lua_Number>(x));
    lua_pushnumber(L, static_cast<lua_Number>(y));
    luigi_label& l = b->base;
    uint32_t was = l.text_color;
    // The pressed colour is put on the screen before the handler starts, so it shows while the
    // handler runs. When both colours are equal the extra frame is skipped. The redraw happens
    // with the handler and its arguments already on the Lua stack, so it has to leave the stack
    // balanced.
    if (b->text_color_pressed != was) {
        l.text_color = b->text_color_pressed;
        luigi_taboret_update(L);
    }
    bool ok = luigi_pcall(L, 3, 0);
    // Only the field is restored; the normal colour appears at the next redraw.
    l.text_color = was;
    return ok ? 1 : 0;
}

// Chooses the handler by message type and passes the message's numbers: two for a key, three for a
// touch, none for a user message. There is no hit test, so a touch handler gets panel coordinates
// and has to compare them with its own area.
int custom_event(lua_State* L, luigi_canvas* w, const luigi_message* m)
{
    auto* c = reinterpret_cast<luigi_custom*>(w);
    int n = 0;
    if (m->type == LUIGI_MSG_KEY && c->has_key) {
        push_field(L, w, "key");
        lua_pushnumber(L, static_cast<lua_Number>(static_cast<uint32_t>(m->a)));
        lua_pushnumber(L, static_cast<lua_Number>(static_cast<uint32_t>(m->b)));
        n = 2;
    } else if (m->type == LUIGI_MSG_TOUCH && c->has_touch) {
        push_field(L, w, "touch");
        lua_pushnumber(L, static_cast<lua_Number>(static_cast<uint32_t>(m->a)));
        lua_pushnumber(L, static_cast<lua_Number>(static_cast<uint32_t>(m->b)));
        lua_pushnumber(L, static_cast<lua_Number>(static_cast<uint32_t>(m->c)));
        n = 3;
    } else if (m->type == LUIGI_MSG_USER && c->has_user) {
        push_field(L, w, "user");
    } else {
        // Nothing has been pushed on this path, so the Lua stack is unchanged.
        return 0;
    }
    return luigi_pcall(L, n, 0) ? 1 : 0;
}

// The entries are positional: draw, x, y, width, height, event. Canvas and label leave event null,
// so it has to be tested before a call.
const luigi_ops canvas_ops = {canvas_draw, canvas_get_x, canvas_get_y, canvas_get_width, canvas_get_height, nullptr};
const luigi_ops label_ops = {label_draw, canvas_get_x, canvas_get_y, canvas_get_width, label_get_height, nullptr};
// A button looks and measures like a label and differs only in its event entry.
const luigi_ops button_ops = {label_draw, canvas_get_x, canvas_get_y, canvas_get_width, label_get_height,
                              button_event};
const luigi_ops custom_ops = {custom_draw, canvas_get_x, canvas_get_y, canvas_get_width, canvas_get_height,
                              custom_event};

// ---- creation ---------------------------------------------------------------

void canvas_setup(luigi_canvas* w)
{
    // This size takes effect only once a child is placed: set_position without set_size gives a 50
    // by 50 widget.
    w->width = w->height = 50;
    w->padding = luigi_cfg.canvas_padding;
    w->back_color = w->border_color = 0xFFFFFF;
    // Plain assignment drops earlier type bits, so the setup of a derived kind has to call this
    // first and add its own bits, ops and padding afterwards.
    w->type = LUIGI_CANVAS;
    w->ops = &canvas_ops;
}

// The text at index 1 becomes the label's (widget on top of the stack).
void label_setup(lua_State* L, luigi_label* l, const luigi_ops* ops)
{
    canvas_setup(&l->base);
    l->base_ops = &canvas_ops;
    l->base.ops = ops;
    l->base.type |= LUIGI_LABEL;
    l->base.padding = luigi_cfg.label_padding;
    // The pointer belongs to the Lua string at index 1. Storing that same string in the uservalue
    // on the next line keeps it valid after the call returns.
    l->text = lua_tostring(L, 1);
    set_field(L, lua_gettop(L), "text", 1);
}

int canvas_new(lua_State* L)
{
    canvas_setup(new_widget<luigi_canvas>(L, "luigi.canvas"));
    return 1;
}

int label_new(lua_State* L)
{
    luaL_checkstring(L, 1);
    // Dropping surplus arguments puts the widget right after the text, at index 2.
    lua_settop(L, 1);
    label_setup(L, new_widget<luigi_label>(L, "luigi.label"), &label_ops);
    return 1;
}

int button_new(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    // With exactly two arguments left the new widget is at index 3, which the set_field call for
    // the handler relies on.
    lua_settop(L, 2);
    auto* b = new_widget<luigi_button>(L, "luigi.button");
    label_setup(L, &b->base, &button_ops);
    luigi_canvas& c = b->base.base;
    c.type |= LUIGI_BUTTON;
    c.border_color = luigi_cfg.button_border_color;
    c.back_color = luigi_cfg.button_back_color;
    // Has to follow label_setup, which has just set the label's padding.
    c.padding = luigi_cfg.button_padding;
    b->text_color_pressed = luigi_cfg.button_text_color_pressed;
    set_field(L, 3, "handler", 2);
    b->has_handler = true;
    return 1;
}

int custom_new(lua_State* L)
{
    auto* c = new_widget<luigi_custom>(L, "luigi.custom");
    canvas_setup(&c->base);
    c->base_ops = &canvas_ops;
    c->base.ops = &custom_ops;
    c->base.type |= LUIGI_CUSTOM;
    return 1;
}

// ---- canvas functions ----------------------------------------------------------

int depth_above(luigi_canvas* w)
{
    int d = 0;
    for (luigi_canvas* p = w->parent; p; p = p->parent)
        d++;
    return d;
}

// Counts the levels under w along the deepest branch. The limit cuts the recursion off: called
// with 64 it reports at most 64, which is already enough for canvas_add to refuse the tree.
int depth_below(luigi_canvas* w, int limit)
{
    if (limit < 0)
        return limit;
    int d = 0;
    for (luigi_canvas* c = w->first_child; c; c = c->next_sibling) {
        int b = 1 + depth_below(c, limit - 1);
        d = b > d ? b : d;
    }
    return d;
}

// Appends c as the last child of p and links the two in both directions. Nothing is changed until
// all checks have passed.
int canvas_add(lua_State* L)
{
    luigi_canvas* p = luigi_checktype(L, 1, LUIGI_CANVAS);
    luigi_canvas* c = luigi_checktype(L, 2, LUIGI_CANVAS);
    // Walking from p up to the root finds c if it is p itself or an ancestor; such a link would
    // make a cycle, and the recursive layout and drawing would not end.
    for (luigi_canvas* a = p; a; a = a->parent)
        if (a == c)
            return luaL_error(L, "a widget cannot be added to itself or to one of its descendants");
    // A widget that already has a parent stays where it is, without an error, because its single
    // next_sibling link can serve only one list.
    if (c->parent)
        return 0;
    // c lands one level below p and brings its own subtree. Under a root, a c with 63 levels below
    // it gives 0 + 1 + 63 = 64 and is accepted; one level more is refused.
    if (depth_above(p) + 1 + depth_below(c, MAX_DEPTH) > MAX_DEPTH)
        return luaL_error(L, "widget tree deeper than %d", MAX_DEPTH);
    // The Lua references go in before the C links, since these calls can raise a memory error. The
    // parent's array keeps c alive, and the child's parent field keeps p alive for as long as c is
    // referenced.
    lua_getuservalue(L, 1);
    lua_pushvalue(L, 2);
    lua_rawseti(L, -2, static_cast<int>(lua_rawlen(L, -2)) + 1);
    lua_pop(L, 1);
    set_field(L, 2, "parent", 1);
    // Adding at the tail keeps the list in insertion order, which canvas_get_y and draw_tree
    // depend on.
    luigi_canvas** at = &p->first_child;
    while (*at)
        at = &(*at)->next_sibling;
    *at = c;
    c->parent = p;
    return 0;
}

int canvas_draw_fn(lua_State* L)
{
    luigi_canvas* w = luigi_checktype(L, 1, LUIGI_CANVAS);
    // Draws this one widget, without its children and without an invalidate.
    w->ops->draw(L, w);
    return 0;
}

int canvas_set_position(lua_State* L)
{
    luigi_canvas* w = luigi_checktype(L, 1, LUIGI_CANVAS);
    w->x = int_arg(L, 2);
    w->y = int_arg(L, 3);
    // Takes the widget out of the flow: from now on x and y count from the parent's corner and the
    // width and height fields apply.
    w->placed = 1;
    return 0;
}

int canvas_set_size(lua_State* L)
{
    luigi_canvas* w = luigi_checktype(L, 1, LUIGI_CANVAS);
    w->width = int_arg(L, 2);
    w->height = int_arg(L, 3);
    // Sizing also places the widget. A flowed child that is only sized moves to its stored x and
    // y, by default the parent's corner, without the padding.
    w->placed = 1;
    return 0;
}

int canvas_set_padding(lua_State* L)
{
    luigi_checktype(L, 1, LUIGI_CANVAS)->padding = int_arg(L, 2);
    return 0;
}

int canvas_set_back_color(lua_State* L)
{
    luigi_checktype(L, 1, LUIGI_CANVAS)->back_color = int_arg(L, 2);
    return 0;
}

int canvas_set_border_color(lua_State* L)
{
    luigi_checktype(L, 1, LUIGI_CANVAS)->border_color = int_arg(L, 2);
    return 0;
}

int label_get_text(lua_State* L)
{
    luigi_canvas* w = luigi_checktype(L, 1, LUIGI_LABEL);
    // Returns the Lua string held in the uservalue, the same one l->text points into.
    push_field(L, w, "text");
    return 1;
}

int label_set_text(lua_State* L)
{
    auto* l = reinterpret_cast<luigi_label*>(luigi_checktype(L, 1, LUIGI_LABEL));
    luaL_checkstring(L, 2);
    // Replacing the reference may let the old string be collected, so l->text is moved to the new
    // one before anything can draw. A number has been turned into a string in place by
    // luaL_checkstring, so both lines see the same string.
    set_field(L, 1, "text", 2);
    l->text = lua_tostring(L, 2);
    return 0;
}

int label_set_text_color(lua_State* L)
{
    auto* l = reinterpret_cast<luigi_label*>(luigi_checktype(L, 1, LUIGI_LABEL));
    l->text_color = int_arg(L, 2);
    return 0;
}

// Stores a handler under name and raises the matching flag, which spares custom_draw and
// custom_event a Lua lookup when no handler exists. The name has to equal the one they look up. A
// handler can be replaced but not removed, since only a function is accepted.
template <bool luigi_custom::*Has>
int custom_set(lua_State* L, const char* name)
{
    auto* c = reinterpret_cast<luigi_custom*>(luigi_checktype(L, 1, LUIGI_CUSTOM));
    luaL_checktype(L, 2, LUA_TFUNCTION);
    set_field(L, 1, name, 2);
    // Set after the function is stored, so the flag is not true without a handler.
    c->*Has = true;
    return 0;
}
int custom_set_draw(lua_State* L) { return custom_set<&luigi_custom::has_paint>(L, "paint"); }
int custom_set_touch(lua_State* L) { return custom_set<&luigi_custom::has_touch>(L, "touch"); }
int custom_set_key(lua_State* L) { return custom_set<&luigi_custom::has_key>(L, "key"); }
int custom_set_user(lua_State* L) { return custom_set<&luigi_custom::has_user>(L, "user"); }

// ---- screen ---------------------------------------------------------------------

void check_count(lua_State* L, int n)
{
    // luaL_error does not return, so callers read their arguments only when the count is right.
    if (lua_gettop(L) != n)
        luaL_error(L, "Wrong number of arguments");
}

int screen_start_fn(lua_State* L)
{
    lua_pushnumber(L, screen_start(0, 0));
    return 1;
}
int screen_update_fn(lua_State* L)
{
    lua_pushnumber(L, screen_invalidate());
    return 1;
}
int screen_width_fn(lua_State* L)
{
    lua_pushnumber(L, screen_width());
    return 1;
}
int screen_height_fn(lua_State* L)
{
    lua_pushnumber(L, screen_height());
    return 1;
}
int screen_char_width_fn(lua_State* L)
{
    lua_pushnumber(L, screen_char_width());
    return 1;
}
int screen_char_height_fn(lua_State* L)
{
    lua_pushnumber(L, screen_char_height());
    return 1;
}
int screen_put_pixel_fn(lua_State* L)
{
    check_count(L, 3);
    screen_put_pixel(num_arg(L, 1), num_arg(L, 2), num_arg(L, 3));
    return 0;
}
int screen_print_fn(lua_State* L)
{
    check_count(L, 4);
    const char* text = luaL_checkstring(L, 1);
    screen_print(text, num_arg(L, 2), num_arg(L, 3), num_arg(L, 4));
    return 0;
}
int screen_line_fn(lua_State* L)
{
    check_count(L, 5);
    screen_line(num_arg(L, 1), num_arg(L, 2), num_arg(L, 3), num_arg(L, 4), num_arg(L, 5));
    return 0;
}
int screen_rectangle_fn(lua_State* L)
{
    check_count(L, 7);
    screen_rectangle(num_arg(L, 1), num_arg(L, 2), num_arg(L, 3), num_arg(L, 4), num_arg(L, 5), num_arg(L, 6),
                     num_arg(L, 7));
    return 0;
}

const luaL_Reg screenlib[] = {
    {"init", screen_start_fn},
    {"update", screen_update_fn},
    {"get_width", screen_width_fn},
    {"get_height", screen_height_fn},
    {"get_char_width", screen_char_width_fn},
    {"get_char_height", screen_char_height_fn},
    {"put_pixel", screen_put_pixel_fn},
    {"print", screen_print_fn},
    {"line", screen_line_fn},
    {"rectangle", screen_rectangle_fn},
    {nullptr, nullptr},
};

// ---- taboret ----------------------------------------------------------------------

int taboret_push(lua_State* L)
{
    luigi_canvas* w = luigi_checktype(L, 1, LUIGI_CANVAS);
    // A push on a full stack is dropped without an error.
    if (stack_top + 1 >= LUIGI_STACK_DEPTH)
        return 0;
    stack[++stack_top] = w;
    // The reference goes to the slot matching the C index, so a widget pushed twice is held twice
    // and survives the first pop. The table comes from luigi_taboret_init, which must have run on
    // this state. Nothing is redrawn until update is called.
    lua_getfield(L, LUA_REGISTRYINDEX, STACK);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, stack_top + 1);
    return 0;
}

int taboret_pop(lua_State* L)
{
    if (stack_top < 0)
        return 0;
    lua_getfield(L, LUA_REGISTRYINDEX, STACK);
    lua_pushnil(L);
    // Clears the reference while stack_top still names the slot; the widget may be collected
    // afterwards if nothing else holds it.
    lua_rawseti(L, -2, stack_top + 1);
    stack[stack_top--] = nullptr;
    return 0;
}

int taboret_update(lua_State* L)
{
    luigi_taboret_update(L);
    return 0;
}

const luaL_Reg taboretlib[] = {
    {"push", taboret_push},
    {"pop", taboret_pop},
    {"update", taboret_update},
    {nullptr, nullptr},
};

// ---- library tables ---------------------------------------------------------------

const luaL_Reg luigi_canvas_public_functions[] = {
    {"new", canvas_new},
    {"add", canvas_add},
    {"draw", canvas_draw_fn},
    {"set_position", canvas_set_position},
    {"set_size", canvas_set_size},
    {"set_padding", canvas_set_padding},
    {"set_back_color", canvas_set_back_color},
    {"set_border_color", canvas_set_border_color},
    {nullptr, nullptr},
};
const luaL_Reg luigi_label_public_functions[] = {
    {"get_text", label_get_text},
    {"set_text", label_set_text},
    {"set_text_color", label_set_text_color},
    {nullptr, nullptr},
};
const luaL_Reg luigi_label_overwrite_functions[] = {{"new", label_new}, {nullptr, nullptr}};
const luaL_Reg luigi_button_overwrite_functions[] = {{"new", button_new}, {nullptr, nullptr}};
const luaL_Reg luigi_custom_public_functions[] = {
    {"set_event_draw", custom_set_draw},
    {"set_event_touch", custom_set_touch},
    {"set_event_key", custom_set_key},
    {"set_event_user_defined", custom_set_user},
    {nullptr, nullptr},
};
const luaL_Reg luigi_custom_overwrite_functions[] = {{"new", custom_new}, {nullptr, nullptr}};

// The registry's tables and the four metatables; once per state.
void widgets_setup(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, WIDGETS);
    bool done = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (done)
        return;
    lua_newtable(L);
    lua_newtable(L);
    // Weak values let a widget be collected although it is registered; its entry then disappears,
    // and a lookup by its address gives nil.
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, WIDGETS);
    for (const kind& k : kinds) {
        luaL_newmetatable(L, k.meta);
        // With __metatable set to false, getmetatable in a script returns false and setmetatable
        // raises an error, so scripts cannot swap a widget's metatable that way.
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
        lua_pop(L, 1);
    }
}

// Fills one table from up to three lists in the order A, B, C, where a later entry replaces an
// earlier one of the same name. The label library thus has the canvas functions, but its new is
// label_new.
template <const luaL_Reg* A, const luaL_Reg* B, const luaL_Reg* C>
int open_lib(lua_State* L)
{
    widgets_setup(L);
    lua_newtable(L);
    for (const luaL_Reg* r : {A, B, C})
        if (r)
            luaL_setfuncs(L, r, 0);
    return 1;
}

void require(lua_State* L, const char* name, lua_CFunction open)
{
    // The last argument also makes the module a global. luaL_requiref leaves the module on the
    // stack, hence the pop.
    luaL_requiref(L, name, open, 1);
    lua_pop(L, 1);
}

} // namespace

// ---- public -------------------------------------------------------------------------

luigi_canvas* luigi_checktype(lua_State* L, int index, uint32_t mask)
{
    luigi_canvas* w = nullptr;
    // luaL_testudata matches one exact metatable, so each kind has to be tried.
    for (const kind& k : kinds)
        if ((w = static_cast<luigi_canvas*>(luaL_testudata(L, index, k.meta))))
            break;
    if (!w) {
        const char* msg = lua_pushfstring(L, "%s expected, got %s", "canvas (or inheritage)", luaL_typename(L, index));
        luaL_argerror(L, index, msg);
        return nullptr;
    }
    // All bits of mask must be present. A button carries the canvas, label and button bits and
    // passes as a label; a plain canvas does not.
    if ((w->type & mask) != mask) {
        const char* msg = lua_pushfstring(L, "luigi_type %d expected, got %d", static_cast<int>(mask),
                                          static_cast<int>(w->type));
        luaL_argerror(L, index, msg);
        return nullptr;
    }
    return w;
}

// Pushes exactly one value on every path, nil when the widget is not registered, so callers can
// pop without checking.
void luigi_push_widget(lua_State* L, luigi_canvas* w)
{
    lua_getfield(L, LUA_REGISTRYINDEX, WIDGETS);
    if (lua_isnil(L, -1))
        return;
    lua_pushlightuserdata(L, w);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

uint32_t luigi_label_line_len(const char* rest, uint32_t avail, uint32_t char_width)
{
    size_t left = std::strlen(rest);
    // When not even one character fits, the whole rest becomes one line; this also avoids a
    // division by zero.
    if (avail < char_width || char_width == 0)
        return static_cast<uint32_t>(left);
    // The first index i at which (i + 1) characters reach the width ends
    // the line before it; a line holds one character at least.
    uint64_t n = (static_cast<uint64_t>(avail) + char_width - 1) / char_width - 1;
    // With characters 10 wide, a width of 100 gives 109 / 10 - 1 = 9, so a line that would fit
    // exactly loses a character, while 105 gives 10. A width of 10 gives 0 and is raised to 1, so
    // callers looping over a text move forward.
    if (n < 1)
        n = 1;
    return static_cast<uint32_t>(n < left ? n : left);
}

uint32_t luigi_label_lines(luigi_label* l)
{
    // A missing or empty text still takes the height of one line.
    if (!l->text || !*l->text)
        return 1;
    uint32_t cw = screen_char_width(), avail = label_avail(l), n = 0;
    for (const char* p = l->text; *p; n++)
        p += luigi_label_line_len(p, avail, cw);
    return n;
}

void luaopen_screen(lua_State* L)
{
    require(L, "screen", [](lua_State* S) {
        luaL_newlib(S, screenlib);
        return 1;
    });
}

void luaopen_taboret(lua_State* L)
{
    require(L, "taboret", [](lua_State* S) {
        // Sets up the widget tables here as well, so the order in which the libraries are opened
        // does not matter.
        widgets_setup(S);
        luaL_newlib(S, taboretlib);
        return 1;
    });
}

void luigi_canvas_lua_register(lua_State* L)
{
    require(L, "canvas", open_lib<luigi_canvas_public_functions, nullptr, nullptr>);
}
void luigi_label_lua_register(lua_State* L)
{
    require(L, "label",
            open_lib<luigi_canvas_public_functions, luigi_label_public_functions, luigi_label_overwrite_functions>);
}
void luigi_button_lua_register(lua_State* L)
{
    require(L, "button",
            open_lib<luigi_canvas_public_functions, luigi_label_public_functions, luigi_button_overwrite_functions>);
}
void luigi_custom_lua_register(lua_State* L)
{
    require(L, "custom",
            open_lib<luigi_canvas_public_functions, luigi_custom_public_functions, luigi_custom_overwrite_functions>);
}

// The array points into userdata of one Lua state, so it has to be cleared when that state is
// replaced or closed. With a null L only the C side is reset; otherwise a fresh table replaces the
// old references.
void luigi_taboret_init(lua_State* L)
{
    for (luigi_canvas*& w : stack)
        w = nullptr;
    stack_top = -1;
    if (!L)
        return;
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, STACK);
}

luigi_canvas* luigi_taboret_get_top() { return stack_top >= 0 ? stack[stack_top] : nullptr; }
int luigi_taboret_depth() { return stack_top + 1; }

void luigi_taboret_update(lua_State* L)
{
    // Lives until the function returns, so it spans the drawing and the invalidate.
    screen_guard g;
    luigi_canvas* top = luigi_taboret_get_top();
    if (!top) {
        // With an empty stack the screen is painted white rather than left showing the last
        // widget.
        screen_rectangle(0, 0, screen_width(), screen_height(), 0xFFFFFF, 0xFFFFFF, 1);
    } else {
        luigi_push_widget(L, top);  // held while paint handlers run
        draw_tree(L, top);
        lua_pop(L, 1);
    }
    screen_invalidate();
}
