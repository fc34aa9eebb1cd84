// system.websocketCreate ... system.websocketDestruct: the WebSocket clients
// of a call's script. The script object registered under a client's id in the
// context's stash ("websocket") receives the client's events through the
// functions set with websocketCallback; the other natives take the client id
// from the id property of this.
#pragma once
#include <cstdint>

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_websocket_create(duk_context* ctx);
duk_ret_t js_websocket_header(duk_context* ctx);
duk_ret_t js_websocket_send(duk_context* ctx);
duk_ret_t js_websocket_connect(duk_context* ctx);
duk_ret_t js_websocket_close(duk_context* ctx);
duk_ret_t js_websocket_callback(duk_context* ctx);
duk_ret_t js_websocket_destruct(duk_context* ctx);
// What clients erased since (their call left its script) kept from their
// owners' budgets beside the heaps goes back; heard as a heap goes.
void js_websocket_charges_settle(int64_t heap);
