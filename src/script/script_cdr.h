// A finished call's record as scripts see it: one object with its
// recordings, states, trunk legs and extension legs, handed to the global
// "cdr" event and to the `oncdr` function of the tenant's integrations.
#pragma once

struct duk_hthread;
typedef struct duk_hthread duk_context;

// Pushes the record object of the cdr row (one value more on the stack).
void js_push_cdr(duk_context* ctx, int tenant, int cdr_row);
