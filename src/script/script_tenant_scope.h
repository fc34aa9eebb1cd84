// What a running script may reach. A system script (the operator's own files,
// the built-in scripts) reaches everything; a tenant's script (a copy a
// tenant administrator stored) reaches its own tenant, that tenant's accounts
// and calls, and outside services, never another tenant nor the system's
// own services. A native that names a tenant, an account or a call, or acts
// on the whole system, asks here first: the require forms refuse with the
// script error "system.<native>: <why>" and a log line in the tenant's log.
#pragma once
#include "net/outside_address.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;
class str;

// The tenant whose script runs in the context; 0 for a system script.
int script_tenant(duk_context* ctx);

bool script_may_reach_tenant(duk_context* ctx, int tenant);
bool script_may_reach_account(duk_context* ctx, int account);
// A call object by id; a call's leg is reached through its call.
bool script_may_reach_call(duk_context* ctx, int call);
// Which addresses a client the script opens may connect to.
client_reach script_client_reach(duk_context* ctx);

void script_require_tenant(duk_context* ctx, const char* native, int tenant);
void script_require_account(duk_context* ctx, const char* native, int account);
void script_require_call(duk_context* ctx, const char* native, int call);
// Natives that act on the whole system: system scripts only.
void script_require_system(duk_context* ctx, const char* native);
// A raw address a client of the script would connect to.
void script_require_outside(duk_context* ctx, const char* native, const str& raw_adr);
// The refusal itself, for a native's own reason: the log line and the script
// error "system.<native>: <why>"; does not return. A system script is refused
// too where a native's input is not what it may act on (a file name that
// leaves the root directory).
[[noreturn]] void script_refuse(duk_context* ctx, const char* native, const str& why);
// The same for a native of another object, named whole ("call.play").
[[noreturn]] void script_refuse_named(duk_context* ctx, const str& native, const str& why);

// The tenant a native's argument names: a number is its id, a text a name of
// the tenant; without the argument (undefined or null) the script's own
// tenant (0 for a system script). 0 for a name no tenant has.
int script_tenant_argument(duk_context* ctx, int index);
// The account an argument names within the tenant: a number is its id, a
// text its name (or number) in that tenant; 0 when there is none.
int script_account_argument(duk_context* ctx, int index, int tenant);
