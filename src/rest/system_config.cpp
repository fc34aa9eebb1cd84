/*
 * Reads and writes the system settings, the process diagnostics and the failover values over REST.
 * rest_system_config gives callers without system rights a short list to read, answers
 * administrators through authorised_get, and applies their changes through a writer, one member at
 * a time. A body passes its checks before the first member is written, and the settings are saved
 * once after the last. Names are turned into an index by setting_index_by_name, where
 * setting_count or more means that the name is no setting. The session level decides whether the
 * sign-in values live in the settings or in the administrator's own admins row.
 */
#include "rest/system_config.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/event_log.h"
#include "config/password_policy.h"
#include "config/phone_control.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include "web/http_replies.h"

provider<str()> failover_values_json("failover_values_json", provider_need::required);
provider<void(const str&)> failover_values_set("failover_values_set", provider_need::required);
provider<bool()> core_dumps_enable("core_dumps_enable", provider_need::required);
provider<void(const str&)> system_log_notice("system_log_notice", provider_need::required);

namespace {

// Takes the place of a secret in the activity log; the fixed length does not give away the length
// of the password.
const str mask("********");

// Sent without a sign-in, so a setting added here can be read by anyone who reaches the server.
const int public_settings[] = {setting_app_link, setting_app_login_text, setting_app_copyright, setting_app_doc,
                               setting_app_product};
// Added to the public ones for a session of any level but none, ordinary users included; secrets
// do not belong here.
const int session_settings[] = {setting_record_annoucement, setting_camp_enabled, setting_t38_switch,
                                setting_att, setting_appdisabled, setting_appcalls};

// The admins column a setting stands for at level 1; nullptr for the others.
const column* admin_column(int index) {
    // setting_pw_pass has no case, as its writes go through admin_password and its value is not
    // shown. writer::admin_mapped dereferences the result unchecked, so an index that
    // writer::member sends there needs a case here.
    switch (index) {
        case setting_pw_user: return &admins::name;
        case setting_email_list_performance: return &admins::email;
        case setting_pw_adr: return &admins::adr;
        case setting_pw_api: return &admins::api;
        default: return nullptr;
    }
}

// pw_pass is named on its own so that it stays hidden whatever setting_is_encrypted says of it.
bool hidden(int index) { return index == setting_pw_pass || setting_is_encrypted(index); }

void unsupported(rest_reply& reply) { reply.unsupported(str("domain admins")); }

void public_get(const web_session& s, rest_reply& reply) {
    str out;
    // The setting's name is inserted as it is, the value is quoted and escaped by %j.
    auto add = [&out](int index) {
        if (!out.empty()) out += ',';
        out += format_text("\"%s\":%j", {format_arg_str(setting_name(index)), format_arg_str(setting_value(index))});
    };
    for (int index : public_settings) add(index);
    if (s.level != session_level_none)
        for (int index : session_settings) add(index);
    reply.json_ok("{" + out + "}");
}

// Without a user the search goes by type and factor alone, which suits root, who has no row. An
// administrator's tokens are found by his row number as text, so row 12 is looked up as "12".
bool passkey_exists(const str& type, const str& user) {
    return user.empty() ? apptokens::rows.find(apptokens::type, type, apptokens::factor, str("passkey")) != 0
                        : apptokens::rows.find(apptokens::type, type, apptokens::user, user, apptokens::factor, str("passkey")) != 0;
}

// Whether the caller's own password is one the policy accepts, or a passkey
// stands in for it.
bool password_acceptable(const web_session& s) {
    if (s.level == session_level_admin) {
        str password = admins::rows.get(s.id, admins::password);
        if (!password.empty() && password_meets_policy(password)) return true;
        return passkey_exists(str("admin"), str(s.id));
    }
    // Comes before the passkey search: while this flag is set, a passkey does not make up for the
    // password.
    if (pw_pass_empty_at_load) return false;
    str stored = setting_value(setting_pw_pass);
    if (!stored.empty() && password_meets_policy(stored)) return true;
    return passkey_exists(str("root"), str());
}

// Every setting but random, the secrets as false. Appended piece by piece and
// kept until a setting changes: the whole catalogue is one reply, read as
// often as the settings page is opened. An administrator of the table admins
// sees his own row in five of them, so his reply is built each time.
str all_settings_json(const web_session& s) {
    static str kept;
    static uint64_t kept_generation = 0;
    // At the administrator level system_config_value reads the caller's own row; keeping such a
    // reply would show his name and addresses to others. At the other levels the text depends on
    // the settings alone, so one copy serves them.
    bool shared = s.level != session_level_admin;
    if (shared && kept_generation == settings_generation()) return kept;
    str out;
    out.reserve(16384);
    out += '{';
    // Index 1 is the first setting written and the one without a comma before it, so the start of
    // the loop and the comma test must change together.
    for (int index = 1; index < setting_count; index++) {
        if (index > 1) out += ',';
        out += '"';
        out += setting_name(index);
        out += "\":";
        if (hidden(index)) out += "false";
        else rest_json_append(out, system_config_value(s.level, s.id, index));
    }
    out += '}';
    if (shared) {
        kept = out;
        kept_generation = settings_generation();
    }
    return out;
}

// Without a name the whole catalogue is the answer, with a name one value as JSON text.
void authorised_get(const web_session& s, rest_reply& reply, const str& query) {
    str name;
    query_args1(query, "name", name);
    if (name.empty()) return reply.json_ok(all_settings_json(s));
    // The password itself is not shown; asking for it tells whether it is acceptable.
    if (name == "pw_pass") return reply.json_ok(str(password_acceptable(s) ? "true" : "false"));
    int index = setting_index_by_name(name);
    // The range is tested first because an unknown name gives an index that hidden must not be
    // asked about.
    if (index == setting_random || (index < setting_count && hidden(index))) return reply.json_ok(str("false"));
    reply.json_ok(format_text("%j", {format_arg_str(system_config_value(s.level, s.id, index))}));
}

// The keys that are no settings: the diagnostics of the running process,
// applied at once and never saved. Their values take the forms of settings:
// two numbers and a boolean.
setting_form diagnostic_form(const str& name) {
    // enable_core_dump and unknown names are checked as text, since diagnostic_key does not use
    // their values.
    if (name == "time_threshold" || name == "memory_threshold") return setting_form::number;
    if (name == "write_location") return setting_form::boolean;
    return setting_form::text;
}

// Settings are skipped here, as rest_setting_values_check looks after them. It runs before the
// first write, so a bad threshold stops the settings in the same body too.
bool diagnostics_check(const json_value& body, rest_body_error& error) {
    for (const auto& [name, member] : body.object_members()) {
        if (setting_index_by_name(name) < setting_count) continue;
        str value = member.text_value();
        if (!rest_setting_value_taken(name, value, setting_form_check(diagnostic_form(name), value), error))
            return false;
    }
    return true;
}

void diagnostic_key(const rest_call& request, const str& name, const str& value) {
    if (name == "time_threshold") resource_scope_set_time_threshold(value.to_long());
    else if (name == "memory_threshold") resource_scope_set_memory_threshold(value.to_long() * 1024);
    else if (name == "write_location") resource_scope_set_crash_location(value == "true");
    else if (name == "enable_core_dump") core_dumps_enable();
    // Ignored, as the other members are still written; the line tells a
    // mistyped name from one that was set.
    else
        LOG_WEB(log_webserver, 4, request.signed_in_tenant(),
                format_text("REST: Ignored unknown setting %s", {format_arg_str(name)}));
}

// Applies the members of one checked body. For root the sign-in values are settings, for an
// administrator they are columns of his row, and the admin_ methods branch on that. For a caller
// who is neither they would do nothing, which is why takes_all has to run first.
struct writer {
    const rest_call& request;
    web_session& s;
    event_origin origin;

    bool root() const { return s.level == session_level_root; }
    // The level alone is not enough: the row can be deleted while its session is still open.
    bool admin_row() const { return s.level == session_level_admin && admins::rows.exists(s.id); }

    // Logs the text as given, so a caller with a secret must pass the mask.
    void note(int index, const str& shown) {
        extlog_add_system(origin, format_text("Set %j to %j", {format_arg_str(setting_name(index)), format_arg_str(shown)}));
    }
    // Uses the session's id as the row number unchecked; call it only where admin_row() holds.
    void set_admin(column cell, const str& value) { admins::rows.set(s.id, cell, value, true, true); }

    void admin_name(const str& value) {
        // An empty name is logged and skipped, while the other members of the body are still
        // applied.
        if (value.empty()) {
            LOG_AT(log_general, 1, 0, str("Refuse to set empty administrator name"));
            return;
        }
        if (root()) {
            if (setting_value(setting_pw_user) != value) note(setting_pw_user, value);
            ctrl_write_registry(setting_pw_user, value, true);
        } else if (admin_row()) {
            // Keeps the name unique among the rows with an empty domain. A name already in use
            // there, his own included, changes and notes nothing.
            if (admins::rows.find(admins::name, value, admins::domain, str()) != 0 || admins::rows.get(s.id, admins::name) == value) return;
            note(setting_pw_user, value);
            set_admin(admins::name, value);
        }
    }

    // There is no comparison with the old password, so sending the same one again is noted as
    // another change.
    void admin_password(const str& value) {
        if (value.empty()) {
            LOG_AT(log_general, 1, 0, str("Refuse to set empty password"));
            return;
        }
        if (root()) {
            // Root's password goes into the settings as a digest, not as the text that was sent.
            ctrl_write_registry(setting_pw_pass, md5_hex(value), false);
            // The line carries the session's address attribute but not the password, so it can go
            // unmasked to both logs.
            str line = format_text("Administrator password changed from %s", {format_arg_str(s.attribute(str("ipadr")))});
            LOG_AT(log_app, 0, 0, line);
            system_log_notice(line);
            note(setting_pw_pass, mask);
        } else if (admin_row()) {
            note(setting_pw_pass, mask);
            set_admin(admins::password, value);
        }
    }

    // For root an equal value is still written but not noted; for an administrator it ends the
    // call.
    void admin_mapped(int index, const str& value) {
        if (root()) {
            if (setting_value(index) != value) note(index, value);
            ctrl_write_registry(index, value, true);
        } else if (admin_row()) {
            column cell = *admin_column(index);
            if (admins::rows.get(s.id, cell) == value) return;
            note(index, value);
            set_admin(cell, value);
        }
    }

    void setting(int index, const str& value) {
        // A client may send back settings it did not change: equal values are neither noted nor
        // written.
        if (setting_raw_value(index) != value) {
            note(index, setting_is_encrypted(index) ? mask : value);
            ctrl_write_registry(index, value, true);
        }
        // Stands outside the comparison, so naming the timezone resyncs the phones even when its
        // value stays the same.
        if (index == setting_timezone) resync_all_extension_phones();
    }

    // The administrator's own sign-in (name, password, addresses, API switch,
    // mail) is a session's to change: Basic credentials name no row to write
    // it to. Such a body is refused whole before anything is written,
    // instead of being skipped under a "{}".
    bool takes_all(const json_value& body, rest_body_error& error) const {
        for (const auto& member : body.object_members()) {
            const str& name = member.first;
            int index = setting_index_by_name(name);
            // Must name the same settings that member hands to the admin_ methods; one left out
            // here would be skipped silently for a caller without a row.
            bool own_sign_in = index == setting_pw_user || index == setting_pw_pass || index == setting_pw_adr ||
                               index == setting_pw_api || index == setting_email_list_performance;
            if (!own_sign_in) continue;
            // One such member refuses the whole body: with Basic credentials, pw_user sent beside
            // a timezone leaves the timezone unwritten too. The error carries the name of the
            // member.
            if (!root() && !admin_row()) return rest_refusal(error, 403, "session_required", name);
        }
        return true;
    }

    void member(const str& name, const str& value) {
        int index = setting_index_by_name(name);
        // Must come before the switch, whose default would treat an unknown index as a setting.
        if (index >= setting_count) return diagnostic_key(request, name, value);
        switch (index) {
            case setting_random: return;
            case setting_pw_user: return admin_name(value);
            case setting_pw_pass: return admin_password(value);
            case setting_pw_adr:
            case setting_pw_api:
            case setting_email_list_performance: return admin_mapped(index, value);
            default: return setting(index, value);
        }
    }
};

}  // namespace

str system_config_value(int level, int admin, int index) {
    // An administrator's index without a column falls through to the common setting below.
    if (level == session_level_admin)
        if (const column* cell = admin_column(index)) return admins::rows.get(admin, *cell);
    return setting_value(index);
}

void rest_system_config(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) {
        if (request.method != "GET") return reply.permission_denied();
        return public_get(rest_session(request.connection), reply);
    }
    if (request.method == "GET") return authorised_get(rest_session(request.connection), reply, request.query);
    if (request.method != "POST" && request.method != "PUT") return unsupported(reply);
    // Every setting is text: a member of another type would read as empty
    // and clear the setting.
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object, {}, json, error) || !rest_members_check(json, {}, error))
        return reply.body_refused(error);
    writer w{request, rest_session(request.connection), request.origin()};
    // The three checks stand before the first write and stop at the first failure, so a refused
    // body has changed nothing and error describes that failure.
    if (!w.takes_all(json, error) || !rest_setting_values_check(json, rest_setting_scope::system, error) ||
        !diagnostics_check(json, error))
        return reply.body_refused(error);
    for (const auto& [name, value] : json.object_members()) w.member(name, value.text_value());
    // A write the file did not take is gone at the next start: no "{}" for it.
    // A standby that has not taken over saves nothing by design, its tables
    // neither.
    if (!settings_save() && !storage_is_standby())
        return reply.send(500, str("Internal Server Error"), str("application/json"),
                          rest_refusal_body("settings_not_saved", str()));
    reply.json_ok(str("{}"));
}

void rest_system_failover(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "GET") return reply.json_ok(failover_values_json());
    if (request.method != "POST" && request.method != "PUT") return unsupported(reply);
    json_value json;
    rest_body_error error;
    // Interval and failures are declared as strings, so a client sends "30" and not 30.
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"interval", rest_field_type::string}, {"failures", rest_field_type::string},
                         {"primary", rest_field_type::string}, {"validate", rest_field_type::string},
                         {"actionurl", rest_field_type::object}},
                        json, error))
        return reply.body_refused(error);
    // A body naming none of the values would only rewrite the file as it is.
    bool any = false;
    // Repeats the names of the shape above; a new field has to be added in both places or a body
    // holding it alone is refused.
    for (const char* name : {"interval", "failures", "primary", "validate", "actionurl"})
        any = any || json.object_members().contains(str(name));
    if (!any) {
        // The error names interval as an example, though any one of the five would have been
        // enough.
        rest_body_fail(error, "missing_field", str("interval"));
        return reply.body_refused(error);
    }
    extlog_add_system(request.origin(), str("Set failover values"));
    // The provider gets the body as text, not the parsed object; the parse above serves the checks
    // only.
    failover_values_set(request.body);
    reply.json_ok(str("true"));
}
