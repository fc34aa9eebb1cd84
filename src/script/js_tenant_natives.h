// Natives of the system object that act on a tenant and its accounts: its
// settings and its accounts' settings (read and written as the REST interface
// does, with the script's rights: a tenant's script as its tenant's
// administrator, a system script as the root administrator), new accounts,
// look-ups of accounts and group members, do-not-disturb, calls placed on an
// account's behalf and numbers in the tenant's form. A tenant's script names
// only its own tenant and accounts; a tenant argument left out is the
// script's own tenant.
#pragma once

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

// domainGet(tenant, column): the tenant's setting as its settings resource
// shows it; undefined when not shown (encrypted cells never are).
duk_ret_t js_domain_get(duk_context* ctx);
// domainSet(tenant, column, value): the setting written through that
// resource; true when it took the request.
duk_ret_t js_domain_set(duk_context* ctx);
// accountGet(tenant, account, column), accountSet(tenant, account, column,
// value): the same for an account of the tenant (by id or name).
duk_ret_t js_account_get(duk_context* ctx);
duk_ret_t js_account_set(duk_context* ctx);
// createAccounts({domain, type, account_ext, csv, ...}): the members (those of
// the REST account addition) make one account or, with csv, those of the CSV
// text; the answer ({} when made, {error, field} when refused by the account
// rules), null when the request was refused.
duk_ret_t js_create_accounts(duk_context* ctx);
// findUser(tenant, name): the account ({id, number, name}) with that name or
// number, else with that e-mail address; null when none.
duk_ret_t js_find_user(duk_context* ctx);
// getGroupMembers(tenant, group): the members of the tenant's group (by id or
// name), in the group's order, as account objects.
duk_ret_t js_get_group_members(duk_context* ctx);
// setPresence({domain, account, state, reason, expires, forward}): the
// extension's do-not-disturb on (state true) or off; true when set.
duk_ret_t js_set_presence(duk_context* ctx);
// startCall({domain, account, to, from, number, connect}): a click-to-dial
// call on the account's behalf: the number from (default the account's own)
// rings first and, once it confirmed (with connect set: once it answered), is
// connected to the number to, presenting number. The call's id, false when
// it could not start.
duk_ret_t js_start_call(duk_context* ctx);
// domainProcessNumber(tenant, number), processNumber(number): the number as a
// new call of the tenant (of the script's tenant) carries it.
duk_ret_t js_domain_process_number(duk_context* ctx);
duk_ret_t js_process_number(duk_context* ctx);
