// The hotel natives of the scripts' system object: a room's check-in,
// check-out and move, carried out by the PMS guest actions.
#pragma once
#include "core/registry.h"
#include "core/str.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

// Filled by the PMS link.
extern provider<void(int tenant, const str& name, const str& room)> script_room_check_in;
// Filled by the PMS link.
extern provider<void(int tenant, const str& room)> script_room_check_out;
// Filled by the PMS link.
extern provider<void(int tenant, const str& old_room, const str& new_room, const str& name)> script_room_move;

// roomCheckIn(tenant, room, name), roomCheckOut(tenant, room), roomMove(tenant, old room, new room, name).
duk_ret_t js_room_check_in(duk_context* ctx);
duk_ret_t js_room_check_out(duk_context* ctx);
duk_ret_t js_room_move(duk_context* ctx);
