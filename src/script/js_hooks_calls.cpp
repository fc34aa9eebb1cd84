// The call hooks: each call record emitted to the tenant's and the accounts'
// scripts, the dialog state of an account's calls, and the caller look-up a
// script answers.
#include "script/js_hooks.h"
#include "script/js_hooks_internal.h"
#include "calls/incoming_call_screening.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "script/integrations.h"
#include "core/dialog_state.h"
#include "script/js_engine.h"
#include "script/script_cdr.h"
#include "storage/disk_table.h"
#include <duktape.h>

namespace {

struct cdr_ref {
    int tenant, row;
};

void push_cdr_arg(duk_context* ctx, const void* udata) {
    const cdr_ref* r = static_cast<const cdr_ref*>(udata);
    js_push_cdr(ctx, r->tenant, r->row);
}

void cdr_catch_text(int tenant) { LOG_AT_WITH_DOMAIN(log_script, 1, tenant, str("JavaScript threw error emit CDR")); }

}  // namespace

void js_hook_cdr(int tenant, int cdr_row) {
    cdr_ref ref{tenant, cdr_row};
    js_hook_arg record;
    record.push = push_cdr_arg;
    record.udata = &ref;
    str event("cdr");
    if (!js_global_context) {
        cdr_catch_text(tenant);
    } else if (!js_system_emit_is_builtin(js_global_context)) {
        // Built for a script's own system.emit only: the built-in one drops
        // every event, and building a call's record for it cost a sixth of
        // the call's hang-up.
        resource_scope scope("Emit CDR");
        str label("CDR");
        js_hook_call h;
        h.ctx = js_global_context;
        h.form = js_hook_form::system_untested;
        h.function = "emit";
        js_hook_arg name;
        name.text = &event;
        h.args = {name, record};
        h.error_label = &label;
        if (!js_hook_run(h)) cdr_catch_text(tenant);
    }
    std::set<int> accounts;
    for (int row : cdre::rows.find_all(cdre::cid, cdr::rows.get(cdr_row, cdr::i))) {
        str user = cdre::rows.get(row, cdre::u);
        if (!user.empty()) accounts.insert(user.to_int());
    }
    for (const str& id : integrations_for_domain(tenant, accounts)) {
        duk_context* ctx = integration_context(tenant, id);
        if (!ctx) continue;
        resource_scope scope("Emit CDR");
        str label = format_text("Action oncdr for %s", {format_arg_str(id)});
        js_hook_call h;
        h.ctx = ctx;
        h.form = js_hook_form::global;
        h.function = "oncdr";
        h.args = {record};
        h.error_label = &label;
        if (!js_hook_run(h)) cdr_catch_text(tenant);
    }
}

void script_cdr_emit(int cdr_row) { js_hook_cdr(cdr::rows.get(cdr_row, cdr::d).to_int(), cdr_row); }

namespace {

struct dialog_event {
    int tenant, account;
    const dialog_info* info;
};

void put_participant(duk_context* ctx, const char* side, const dialog_participant& p) {
    static const char* const names[][4] = {{"local-display", "local-identity", "local-target", "local-tag"},
                                           {"remote-display", "remote-identity", "remote-target", "remote-tag"}};
    const char* const* n = names[side[0] == 'l' ? 0 : 1];
    js_set_prop_str(ctx, -1, n[0], p.display);
    js_set_prop_str(ctx, -1, n[1], p.identity);
    js_set_prop_str(ctx, -1, n[2], p.target);
    js_set_prop_str(ctx, -1, n[3], p.tag);
}

void dialog_body(duk_context* ctx, void* udata) {
    const dialog_event& e = *static_cast<const dialog_event*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "events");
    if (!duk_is_object(ctx, -1)) return;
    duk_get_prop_string(ctx, -1, "dialog");
    // Nobody listens for dialog events: nothing is built.
    if (duk_is_undefined(ctx, -1)) return;
    duk_pop_2(ctx);
    duk_push_string(ctx, "emit");
    duk_push_string(ctx, "dialog");
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "version", int(e.info->version));
    js_set_prop_str(ctx, -1, "domain", domain_name(e.tenant));
    js_set_prop_str(ctx, -1, "user", account_name(e.account));
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const dialog_info_entry& d : e.info->dialogs) {
        static const char* const states[] = {"trying", "early", "confirmed"};
        duk_push_object(ctx);
        js_set_prop_str(ctx, -1, "id", d.id);
        js_set_prop_str(ctx, -1, "cid", d.cid);
        js_set_prop_str(ctx, -1, "dir", d.dir);
        js_set_prop_str(ctx, -1, "state", str(d.state <= 2 ? states[d.state] : "terminated"));
        js_set_prop_str(ctx, -1, "user", account_name(d.user));
        put_participant(ctx, "local", d.local);
        put_participant(ctx, "remote", d.remote);
        js_set_prop_bool(ctx, -1, "rendering", d.rendering);
        js_set_prop_bool(ctx, -1, "resume", d.resume);
        duk_put_prop_index(ctx, -2, i++);
    }
    duk_put_prop_string(ctx, -2, "state");
    if (duk_pcall_prop(ctx, -4, 2) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("dialog"));
}

}  // namespace

void js_emit_dialog_state(int tenant, int account, const dialog_info& info) {
    if (!js_global_context) {
        catch_text(str("JavaScript threw error for dialog state"));
        return;
    }
    resource_scope scope("Emit dialog state");
    dialog_event e{tenant, account, &info};
    if (!js_protected(js_global_context, dialog_body, &e)) catch_text(str("JavaScript threw error for dialog state"));
}

namespace {

struct lookup_args {
    const str *tenant_name, *attributes, *provider, *uri, *from_name, *ani, *to_name, *did;
    bool taken = false;
};

void lookup_body(duk_context* ctx, void* udata) {
    lookup_args& a = *static_cast<lookup_args*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    duk_get_prop_string(ctx, -1, "lookup");
    if (!duk_is_function(ctx, -1)) return;
    js_push_str(ctx, *a.tenant_name);
    js_push_str(ctx, *a.provider);
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "uri", *a.uri);
    js_set_prop_str(ctx, -1, "from-display", *a.from_name);
    js_set_prop_str(ctx, -1, "from-number", *a.ani);
    js_set_prop_str(ctx, -1, "to-display", *a.to_name);
    js_set_prop_str(ctx, -1, "to-number", *a.did);
    js_push_str(ctx, *a.attributes);
    duk_push_c_function(ctx, js_lookup_result, 3);
    if (duk_pcall(ctx, 5) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("system.lookup"));
        return;
    }
    // Only the boolean true takes the call over: 1 or "true" do not.
    a.taken = duk_is_boolean(ctx, -1) && duk_get_boolean(ctx, -1);
}

}  // namespace

int js_lookup_result(duk_context* ctx) {
    str attributes = duk_is_string(ctx, 0) ? js_get_str(ctx, 0) : str();
    caller_lookup_result found;
    if (duk_is_object(ctx, 1)) {
        duk_get_prop_string(ctx, 1, "score");
        found.score = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : 0;
        duk_pop(ctx);
        struct member {
            const char* name;
            str* out;
        } members[] = {{"from-display", &found.from_display}, {"from-number", &found.from_number},
                       {"to-display", &found.to_display},     {"to-number", &found.to_number},
                       {"melody", &found.melody}};
        for (const member& m : members) {
            duk_get_prop_string(ctx, 1, m.name);
            if (duk_is_string(ctx, -1)) *m.out = js_get_str(ctx, -1);
            duk_pop(ctx);
        }
    }
    route_call_after_lookup(attributes, found);
    return 0;
}

bool js_caller_id_lookup(int tenant, const str& attributes, const str& provider, const str& uri, const str& from_name,
                         const str& ani, const str& to_name, const str& did) {
    str catch_line = format_text("JavaScript threw error for looking up caller-ID %s", {format_arg_str(provider)});
    if (js_global_context) js_load_file(js_global_context, str("lookup.js"));
    if (!js_global_context) {
        catch_text(catch_line);
        return false;
    }
    resource_scope scope("JS Callback");
    str tenant_name = domain_name(tenant);
    lookup_args a{&tenant_name, &attributes, &provider, &uri, &from_name, &ani, &to_name, &did};
    if (!js_protected(js_global_context, lookup_body, &a)) {
        catch_text(catch_line);
        return false;
    }
    return a.taken;
}
