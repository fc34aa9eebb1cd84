// The text message hooks: the tenant's sending policy, messages sent through
// a script's gateway and the messages a gateway's script hands in.
#include "script/js_hooks.h"
#include "script/js_hooks_internal.h"
#include "config/settings_duration.h"
#include "features/messages/sms_inbound.h"
#include "config/catalogue.h"
#include "storage/table.h"
#include "core/format.h"
#include "core/log.h"
#include "script/js_engine.h"
#include "storage/disk_table.h"
#include <duktape.h>

namespace {

void send_sms_raw(int tenant, const str& from, const str& name, const str& to, const str& text);

}  // namespace

bool sms_policy_permits(int tenant, int policy, const str& from, const str& name, const str& to, const str& text,
                        const str& content_type) {
    if (policy == 0) return true;
    if (!content_type.empty() && smspolicy::rows.get(policy, smspolicy::text) == "true") {
        str line = format_text("Policy %s does not permit sending %s",
                               {format_arg_str(smspolicy::rows.get(policy, smspolicy::name)), format_arg_str(content_type)});
        LOG_AT_WITH_DOMAIN(log_general, 4, tenant, line);
        return false;
    }
    str welcome = smspolicy::rows.get(policy, smspolicy::welcome_message);
    if (welcome.empty() || welcome == text) return true;
    usec_time now = usec_time::now();
    str stamp = now.to_text();
    int row = smsopting::rows.find(smsopting::p, str(policy), smsopting::r, to);
    if (row != 0) {
        str duration = smspolicy::rows.get(policy, smspolicy::welcome_duration);
        if (duration.empty()) return true;
        usec_time last = usec_time::from_seconds_text(smsopting::rows.get(row, smsopting::w));
        int64_t since = (int64_t(now.v) - int64_t(last.v) + 500000) / 1000000;
        if (duration_seconds(duration) >= since) return true;
        smsopting::rows.set(row, smsopting::w, stamp, true);
    } else {
        disk_cell cells[] = {{smsopting::d.text, str(tenant)}, {smsopting::p.text, str(policy)},
                             {smsopting::n.text, name}, {smsopting::r.text, to}, {smsopting::w.text, stamp}};
        smsopting::rows.add_row(cells, 5);
    }
    send_sms_raw(tenant, from, name, to, welcome);
    return true;
}

namespace {

struct sms_out {
    const str *from, *to, *name, *text;
    int tenant, provider, policy;
    const str *url, *filename, *data, *content_type;
    const str* wav;   // the WAV variant when not null
};

void send_sms_body(duk_context* ctx, void* udata) {
    const sms_out& m = *static_cast<const sms_out*>(udata);
    if (!push_system_function(ctx, "sms", "send")) return;
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "from", *m.from);
    js_set_prop_str(ctx, -1, "to", *m.to);
    js_set_prop_str(ctx, -1, "name", *m.name);
    js_set_prop_str(ctx, -1, "text", *m.text);
    if (m.wav) {
        js_set_prop_int(ctx, -1, "domain", m.tenant);
        js_set_prop_str(ctx, -1, "wav", *m.wav);
    } else {
        if (m.tenant != 0) js_set_prop_int(ctx, -1, "domain", m.tenant);
        if (m.provider != 0) js_set_prop_int(ctx, -1, "provider", m.provider);
        if (m.policy != 0) js_set_prop_int(ctx, -1, "policy", m.policy);
        if (!m.url->empty()) js_set_prop_str(ctx, -1, "url", *m.url);
        if (!m.filename->empty()) js_set_prop_str(ctx, -1, "filename", *m.filename);
        if (!m.data->empty()) js_set_prop_str(ctx, -1, "data", *m.data);
        if (!m.content_type->empty()) js_set_prop_str(ctx, -1, "content-type", *m.content_type);
    }
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("system.sms.send"));
}

// The tenant's sending row of the number, else the system-wide one.
int sending_number(int tenant, const str& from) {
    if (int row = smsnumber::rows.find(smsnumber::domain, str(tenant), smsnumber::number, from)) return row;
    return smsnumber::rows.find(smsnumber::global, str("true"), smsnumber::number, from);
}

void send_message(int tenant, const str& from, const str& name, const str& to, const str& text,
                  const str& content_type, const str& data, const str& url, const str& filename, const str* wav) {
    const char* section = wav ? "Send WAV" : "Send SMS";
    str catch_line(wav ? "JavaScript threw error for send SMS WAV" : "JavaScript threw error for send SMS");
    if (js_global_context) js_load_file(js_global_context, str("sms.js"));
    if (!js_global_context) return catch_text(catch_line);
    int row = sending_number(tenant, from);
    int provider = row ? smsnumber::rows.get(row, smsnumber::provider).to_int() : 0;
    int policy = row ? smsnumber::rows.get(row, smsnumber::policy).to_int() : 0;
    if (!sms_policy_permits(tenant, policy, from, name, to, text, wav ? str("audio/wav") : content_type)) return;
    sms_out m{&from, &to, &name, &text, tenant, provider, policy, &url, &filename, &data, &content_type, wav};
    run_global(nullptr, section, str(), send_sms_body, &m, catch_line);
}

void send_sms_raw(int tenant, const str& from, const str& name, const str& to, const str& text) {
    str none;
    send_message(tenant, from, name, to, text, none, none, none, none, nullptr);
}

}  // namespace

void js_send_sms_message(int tenant, const str& from, const str& name, const str& to, const str& text,
                         const str& content_type, const str& data, const str& url, const str& filename) {
    send_message(tenant, from, name, to, text, content_type, data, url, filename, nullptr);
}

void js_send_sms_text(int tenant, const str& from, const str& name, const str& to, const str& text) {
    send_sms_raw(tenant, from, name, to, text);
}

void js_send_sms_wav_file(int tenant, const str& from, const str& name, const str& to, const str& text,
                          const str& wav) {
    str none;
    send_message(tenant, from, name, to, text, none, none, none, none, &wav);
}

// ---- messages from the gateways ----

namespace {

struct sms_request {
    int tenant, provider, policy;
    const str *method, *path, *body;
    sms_script_answer* answer;
};

void sms_receive_body(duk_context* ctx, void* udata) {
    sms_request& r = *static_cast<sms_request*>(udata);
    if (!push_system_function(ctx, "sms", "recv")) return;
    js_push_str(ctx, *r.method);
    js_push_str(ctx, *r.path);
    duk_push_int(ctx, r.tenant);
    duk_push_int(ctx, r.provider);
    duk_push_int(ctx, r.policy);
    js_push_str(ctx, *r.body);
    duk_push_c_function(ctx, js_sms_received, 1);
    if (duk_pcall(ctx, 7) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("system.sms.recv"));
        return;
    }
    if (!duk_is_object(ctx, -1)) return;
    sms_script_answer& a = *r.answer;
    if (duk_has_prop_string(ctx, -1, "code")) a.code = js_get_prop_int(ctx, -1, "code", 200);
    if (duk_has_prop_string(ctx, -1, "explanation")) a.explanation = js_get_prop_str(ctx, -1, "explanation");
    if (duk_has_prop_string(ctx, -1, "type")) a.type = js_get_prop_str(ctx, -1, "type");
    if (duk_has_prop_string(ctx, -1, "content")) a.content = js_get_prop_str(ctx, -1, "content");
}

}  // namespace

void js_sms_receive(int tenant, int provider, int policy, const str& method, const str& path, const str& body,
                    sms_script_answer& answer) {
    str catch_line("JavaScript threw error for receive SMS");
    if (js_global_context) js_load_file(js_global_context, str("sms.js"));
    if (!js_global_context) return catch_text(catch_line);
    answer.code = 200;
    answer.explanation = str("Ok");
    answer.type = str("application/json");
    answer.content = str("true");
    sms_request r{tenant, provider, policy, &method, &path, &body, &answer};
    run_global(nullptr, "Receive SMS", str(), sms_receive_body, &r, catch_line);
}

int js_sms_received(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) {
        LOG_AT(log_script, 3, 0, str("Received callback for SMS without object"));
        return 0;
    }
    str from = js_get_prop_str(ctx, 0, "from"), to = js_get_prop_str(ctx, 0, "to"), name = js_get_prop_str(ctx, 0, "name");
    int tenant = js_get_prop_int(ctx, 0, "domain", 0);
    if (duk_has_prop_string(ctx, 0, "content")) {
        duk_get_prop_string(ctx, 0, "content");
        str content = js_get_bytes(ctx, -1);
        duk_pop(ctx);
        mms_receive(tenant, from, to, name, js_get_prop_str(ctx, 0, "text"), js_get_prop_str(ctx, 0, "content-type"), content);
    }
    if (duk_has_prop_string(ctx, 0, "text"))
        sms_receive(tenant, js_get_prop_int(ctx, 0, "policy", 0), from, to, name, js_get_prop_str(ctx, 0, "text"));
    return 0;
}
