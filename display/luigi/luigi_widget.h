// The test screens' Lua libraries: screen (direct drawing), canvas, label,
// button, custom (widgets) and taboret (a stack of widget trees, of which
// the top one is shown and gets the events). UI thread only.
//
// Widgets are full userdata, one metatable per kind; every record begins
// with its base's record and carries the kind's operations. Lua owns the
// trees: a widget's uservalue table holds its children, its parent, its
// text and its handlers, and the stack's hold is a registry table, so a
// popped tree lives on while a script holds it and draws whole when pushed
// again. Layout is computed from the tree on demand.
#pragma once

#include <cstdint>

struct lua_State;
struct luigi_canvas;
struct luigi_message;

enum : uint32_t { LUIGI_CANVAS = 1, LUIGI_LABEL = 2, LUIGI_BUTTON = 4, LUIGI_CUSTOM = 8 };

struct luigi_ops {
    void (*draw)(lua_State* L, luigi_canvas* w);
    uint32_t (*get_x)(luigi_canvas* w);
    uint32_t (*get_y)(luigi_canvas* w);
    uint32_t (*get_width)(luigi_canvas* w);
    uint32_t (*get_height)(luigi_canvas* w);
    // 1 consumed; nullptr for widgets that take no events.
    int (*event)(lua_State* L, luigi_canvas* w, const luigi_message* m);
};

struct luigi_canvas {
    uint32_t x, y, width, height, padding;
    uint32_t placed;  // own size, position relative to the parent
    uint32_t back_color, border_color;
    uint32_t type;    // kind bits: canvas 1, label 3, button 7, custom 9
    luigi_canvas* parent;
    luigi_canvas* first_child;
    luigi_canvas* next_sibling;
    const luigi_ops* ops;
};

struct luigi_label {
    luigi_canvas base;
    const luigi_ops* base_ops;
    const char* text;  // a Lua string the widget's uservalue holds
    uint32_t text_color;
};

struct luigi_button {
    luigi_label base;
    uint32_t text_color_pressed;
    bool has_handler;
};

struct luigi_custom {
    luigi_canvas base;
    const luigi_ops* base_ops;
    bool has_paint, has_touch, has_key, has_user;
};

// Padding and colours of new widgets (the runtime's configuration).
struct luigi_widget_cfg {
    uint32_t canvas_padding = 6;
    uint32_t label_padding = 4;
    uint32_t button_padding = 15;
    uint32_t button_back_color = 0xC0C0C0;
    uint32_t button_border_color = 0;
    uint32_t button_text_color_pressed = 0xFF0000;
};
extern luigi_widget_cfg luigi_cfg;

// Each sets its library table as a global of that name.
void luaopen_screen(lua_State* L);
void luaopen_taboret(lua_State* L);
void luigi_canvas_lua_register(lua_State* L);
void luigi_custom_lua_register(lua_State* L);
void luigi_label_lua_register(lua_State* L);
void luigi_button_lua_register(lua_State* L);

// The widget at index, whose kind bits hold every bit of mask; else raises
// the argument error.
luigi_canvas* luigi_checktype(lua_State* L, int index, uint32_t mask);
// Pushes the widget's own userdata (nil for one that is not a live widget).
void luigi_push_widget(lua_State* L, luigi_canvas* w);

// The stack: emptied before each start script; 32 deep, a push onto a full
// stack and a pop of an empty one are ignored.
constexpr int LUIGI_STACK_DEPTH = 32;
void luigi_taboret_init(lua_State* L);
luigi_canvas* luigi_taboret_get_top();
int luigi_taboret_depth();
// Draws the top tree (one white screen when the stack is empty) and shows
// it, under the screen lock.
void luigi_taboret_update(lua_State* L);

// Text wrapping of a label: the length of the next line of rest.
uint32_t luigi_label_line_len(const char* rest, uint32_t avail, uint32_t char_width);
uint32_t luigi_label_lines(luigi_label* l);
