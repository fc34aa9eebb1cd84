// What the files of the script hooks share: the arguments of a hook call, the
// catch line a failed hook logs, and the steps of running a hook or a body in
// the global context. For those files only.
#pragma once
#include "script/js_hooks.h"
#include <cstdint>

js_hook_arg text_arg(const str& s);
js_hook_arg int_arg(int n);
js_hook_arg bool_arg(bool b);

// A hook's catch line, logged at level 1.
void catch_text(const str& text);

// An integration's function called with a request object and the callback
// that answers it; whether the function was called.
bool run_request_reply_hook(duk_context* ctx, const char* function, const str& identifier,
                            void (*push_request)(duk_context*, const void*), void (*push_reply)(duk_context*, const void*),
                            const void* udata);

// The steps of every global-context hook of "model.js" and "rps.js" around
// the call itself; false when the hook ended in its catch text.
bool global_hook(const char* file, const str& section, js_hook_call& h, const str& catch_line);

// Loads the script (none for a null file) into the global context and runs
// the body there inside the diagnostic section (none for a null section);
// false, after the catch line, when there is no context or the engine failed
// outside the script's call.
bool run_global(const char* file, const char* section, const str& detail, void (*body)(duk_context*, void*),
                void* udata, const str& catch_line);

// Pushes the global object, system and system[name] (and its [member]); true
// when the last is a function. A system[name] that is not an object makes the
// engine raise its error on the member.
bool push_system_function(duk_context* ctx, const char* name, const char* member = nullptr);

// Replies the scripts sent: a hook tells by it whether its script answered.
extern int64_t script_http_replies;

// The request members scripts read of an HTTP request to them, on the object
// at the top of the stack.
void set_http_request_props(duk_context* ctx, const str& method, const str& scheme, const str& url, const str& body,
                            const http_headers& headers);
