#include "rest/login_resource.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_create.h"
#include "clients/webclient.h"
#include "config/account_change.h"
#include "config/account_create.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/extensions.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "net/blocking.h"
#include "rest/login_methods.h"
#include "rest/login_sessions.h"
#include "rest/password_check.h"
#include "rest/rest_auth.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "rest/token_store.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/secret_text.h"
#include "util/text.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include <deque>
#include <map>

namespace {

const str col_adr("adr");

constexpr int challenge_lifetime = 60;

// A challenge handed to a name that is nobody's: it looks like any other and
// fails like a wrong password, so the answer does not tell which names exist.
// Kept in memory only.
struct decoy {
    usec_time expires;
};

struct challenge_state {
    std::map<str, decoy> decoys;                        // challenge id -> decoy
    std::map<str, std::deque<str>> by_address;          // client address -> challenge ids, oldest first
};

challenge_state& challenges() {
    static challenge_state s;
    return s;
}

void forget_challenge(const str& id) {
    challenges().decoys.erase(id);
    int row = apptokens::rows.find(apptokens::token, id, apptokens::factor, str("get-password"));
    if (row > 0) apptokens::rows.delete_row(row);
}

// Notes a new challenge of the address, dropping the oldest beyond the bound.
void note_challenge(const str& address, const str& id) {
    std::deque<str>& ids = challenges().by_address[address];
    // Challenges expired meanwhile leave the list first (answered ones left it
    // when they were answered); below the bound there is nothing to drop, and
    // the look-ups are spared.
    if (ids.size() >= login_challenges_per_address) {
        for (auto it = ids.begin(); it != ids.end();) {
            bool live =
                challenges().decoys.count(*it) || apptokens::rows.find(apptokens::token, *it, apptokens::factor, str("get-password")) > 0;
            it = live ? it + 1 : ids.erase(it);
        }
    }
    while (ids.size() >= login_challenges_per_address) {
        forget_challenge(ids.front());
        ids.pop_front();
    }
    ids.push_back(id);
}

// An answered challenge is used up, whatever the answer: it leaves the
// address's list at once.
void drop_challenge(const str& address, const str& id) {
    auto list = challenges().by_address.find(address);
    if (list == challenges().by_address.end()) return;
    std::deque<str>& ids = list->second;
    for (auto it = ids.begin(); it != ids.end(); ++it) {
        if (*it != id) continue;
        ids.erase(it);
        break;
    }
    if (ids.empty()) challenges().by_address.erase(list);
}

// A new password for the system administrator, known only to the caller:
// pw_pass holds its digest, as every check compares digests; the characters
// are never stored. Empty (and pw_pass unchanged) without random bytes.
str root_password_replace() {
    str password = secret_base36(16);
    if (password.length() != 16) return str();
    ctrl_write_registry(setting_pw_pass, md5_hex(password), true);
    return password;
}

void failed(http_request& c, int status) {
    rest_count_failed_attempt(c);
    if (status == 403) rest_permission_denied(c);
    else rest_not_found(c);
}

// The challenge answer. The id and challenge are drawn from 0-9 and a-z,
// which JSON strings hold as they are: the text is put together directly.
str challenge_reply(const str& id, const str& challenge, const char* algorithm, bool totp) {
    str out;
    out.reserve(96 + id.length() + challenge.length());
    out += "{\"id\":\"";
    out += id;
    out += "\",\"challenge\":\"";
    out += challenge;
    out += "\",\"timeout\":60000,\"algorithm\":\"";
    out += algorithm;
    out += totp ? "\",\"totp\":true}" : "\",\"totp\":false}";
    return out;
}

void get_password(http_request& c, const json_value& j) {
    str name = j.get_string(str("username"));
    str level;
    int owner = 0, tenant = 0;
    login_name_identify(c, name, level, owner, tenant);
    // One draw from the random source for both.
    str drawn = secret_base36(48);
    str id = drawn.left(16);
    str challenge = drawn.substr(16);
    str address = rest_client_address(c);
    if (level.empty()) {
        challenges().decoys[id] = decoy{usec_time(rest_now().v + uint64_t(challenge_lifetime) * 1000000u)};
        note_challenge(address, id);
        return rest_json_ok(c, challenge_reply(id, challenge, "1x", false));
    }
    token_create(level, owner, tenant, id, challenge_lifetime, str("get-password"), challenge, rest_header(c, "User-Agent"),
                 address);
    note_challenge(address, id);
    str reply = challenge_reply(id, challenge, level == "root" ? "2x" : "1x", totp_token_row(level, owner) > 0);
    size_t n = std::min(recovery_names().size(), recovery_passwords().size());
    for (size_t i = 0; i < n; i++) {
        if (recovery_names()[i] != name || !recovery_passwords()[i].starts_with("https://")) continue;
        str location = recovery_passwords()[i];
        LOG_AT(log_webserver, 1, 0, format_text("Loading recovery password from %s", {format_arg_str(location)}));
        // Fetched once at most: the entry is emptied before the fetch starts.
        recovery_passwords()[i].clear();
        str context = format_text("{\"id\":%d,\"recover\":%d,\"body\":%j}",
                                  {format_arg_int(c.id), format_arg_int(int(i)), format_arg_str(reply)});
        // A fetch the client refuses never calls back: the reply goes now.
        if (!webclient_get_url(0, context, location, recovery_password_callback))
            recovery_password_callback(context, str(), str(), 0, str(), http_headers());
        return;
    }
    rest_json_ok(c, reply);
}

void login_password(http_request& c, rest_reply& reply, const json_value& j) {
    str id = j.get_string(str("id"));
    str name = j.get_string(str("username"));
    str address = rest_client_address(c);
    if (!id.empty()) drop_challenge(address, id);
    auto d = challenges().decoys.find(id);
    if (!id.empty() && d != challenges().decoys.end()) {
        bool live = !(d->second.expires < rest_now());
        challenges().decoys.erase(d);
        if (!live) {
            LOG_AT(log_webserver, 5, 0, str("Password token not found or expired"));
            return failed(c, 404);
        }
        LOG_AT(log_webserver, 8, 0, format_text("Password for %s does not match", {format_arg_str(name)}));
        return failed(c, 403);
    }
    str level, challenge;
    int owner = 0, tenant = 0;
    token_check(id, str("get-password"), address, rest_header(c, "User-Agent"), level, owner, tenant, challenge);
    str stored;
    int temp_row = 0;
    if (level == "user") {
        int row = apptokens::rows.find_first(apptokens::type, str("user"), apptokens::user, str(owner), apptokens::factor, str("temp"));
        if (token_row_valid(row)) {
            stored = apptokens::rows.get(row, apptokens::token);
            temp_row = row;
        } else {
            stored = account_setting(owner, extensions::web_pass);
        }
    } else if (level == "root") {
        str recovered = recovery_password_for(name);
        stored = recovered.empty() ? setting_value(setting_pw_pass) : md5_hex(recovered);
    } else if (level == "admin" || level == "domain") {
        if (!client_adr_allowed(c, admins::rows.get(owner, admins::adr))) {
            LOG_AT(log_webserver, 8, 0,
                   format_text("Login attempt to %s not from an allowed address", {format_arg_str(name)}));
            return failed(c, 403);
        }
        stored = admins::rows.get(owner, admins::password);
    } else {
        LOG_AT(log_webserver, 5, 0, str("Password token not found or expired"));
        return failed(c, 404);
    }
    bool recovering = !recovery_names().empty() && !recovery_passwords().empty();
    bool change_password = temp_row != 0;
    int totp = totp_token_row(level, owner);
    if (totp > 0 && !(level == "root" && recovering)) {
        if (!totp_row_check(totp, j.get_string(str("factor")))) {
            LOG_AT(log_webserver, 5, 0, str("TOTP did not match"));
            return failed(c, 403);
        }
    }
    if (stored.empty()) {
        bool root_unset = level == "root" &&
                          apptokens::rows.find(apptokens::type, str("root"), apptokens::factor, str("passkey")) <= 0 && recovery_names().empty();
        if (root_unset) LOG_AT(log_webserver, 1, 0, str("Password for system administrator not set"));
        else LOG_AT(log_webserver, 8, 0, format_text("Password for %s not set", {format_arg_str(name)}));
        return failed(c, 403);
    }
    str expected = hex_encode(sha256_digest(name + ":" + stored + ":" + challenge), false);
    // During a block the right answer fails like a wrong one.
    if (!constant_time_equal(expected, j.get_string(str("hash"))) || sign_in_blocked(c.tcp.socket.remote_adr())) {
        LOG_AT(log_webserver, 8, 0, format_text("Password for %s does not match", {format_arg_str(name)}));
        return failed(c, 403);
    }
    if (level == "root" && recovering) {
        LOG_AT(log_webserver, 8, 0,
               format_text("Used administrator recovery password for %s to log in", {format_arg_str(name)}));
        recovery_names().clear();
        recovery_passwords().clear();
        apptokens::rows.delete_rows(apptokens::type, str("root"));
        // No password of its own yet: one nobody knows keeps the account shut
        // once the recovery credentials are spent, and the client is told to
        // choose one.
        if (setting_value(setting_pw_pass).empty()) {
            root_password_replace();
            change_password = true;
        }
    }
    if (temp_row) {
        LOG_WEB(log_webserver, 5, tenant,
                format_text("Using temporary password for %s", {format_arg_str(account_name(owner))}));
        apptokens::rows.delete_row(temp_row);
        account_set_setting(owner, extensions::web_pass, secret_base36(16));
    }
    login_session_create(c, level, owner, tenant);
    note_authorised(c);
    reply.json_ok(str(change_password ? "{\"success\":true,\"changepw\":true}" : "{\"success\":true}"));
}

bool has_passkey(const char* type, int user) {
    return apptokens::rows.find(apptokens::type, str(type), apptokens::user, str(user), apptokens::factor, str("passkey")) > 0;
}

void need_password(const rest_call& call, rest_reply& reply) {
    web_session& s = call.connection.get_session();
    if (call.root()) {
        bool has = !setting_value(setting_pw_pass).empty() ||
                   apptokens::rows.find(apptokens::type, str("root"), apptokens::factor, str("passkey")) > 0;
        return reply.json_ok(str(has ? "true" : "false"));
    }
    if (call.system_admin()) {
        bool has = !admins::rows.get(s.id, admins::password).empty() || has_passkey("admin", s.id);
        return reply.json_ok(str(has ? "true" : "false"));
    }
    if (call.signed_in_tenant() > 0 && rest_check_tenant_admin(call.connection, call.signed_in_tenant())) {
        bool has = !admins::rows.get(s.id, admins::password).empty() || has_passkey("domain", s.id);
        return reply.json_ok(str(has ? "true" : "false"));
    }
    if (call.signed_in_account() > 0 && call.user(call.signed_in_account())) {
        bool has = !account_setting(call.signed_in_account(), extensions::web_pass).empty() ||
                   has_passkey("user", call.signed_in_account());
        return reply.json_ok(str(has ? "true" : "false"));
    }
    failed(call.connection, 403);
}

str token_item(int row) {
    return format_text("{\"id\":%d,\"ip\":%j,\"ua\":%j,\"begins\":%j,\"expires\":%j,\"last\":%j}",
                       {format_arg_int(row), format_arg_str(apptokens::rows.get(row, apptokens::ip)),
                        format_arg_str(apptokens::rows.get(row, apptokens::ua)), format_arg_str(apptokens::rows.get(row, apptokens::begins)),
                        format_arg_str(apptokens::rows.get(row, apptokens::expires)), format_arg_str(apptokens::rows.get(row, apptokens::last))});
}

str rows_json(const int_set& rows) {
    str out;
    for (int row : rows) {
        if (!out.empty()) out += ",";
        out += token_item(row);
    }
    return "[" + out + "]";
}

void token_list(const rest_call& call, rest_reply& reply, const str& query) {
    if (!call.root()) return reply.not_found();
    str page_text, size_text, search;
    query_args3(query, "page", page_text, "size", size_text, "search", search);
    int64_t page = page_text.to_long(), size = size_text.to_long();
    if (page < 2) page = 1;
    if (size < 2) size = 1;
    search = search.to_lower();
    int64_t skip = (page - 1) * size;
    str out;
    int64_t listed = 0;
    for (int row : apptokens::rows.all_ids()) {
        if (listed >= size) break;
        str type = apptokens::rows.get(row, apptokens::type), factor = apptokens::rows.get(row, apptokens::factor);
        int tenant = apptokens::rows.get(row, apptokens::domain).to_int(), owner = apptokens::rows.get(row, apptokens::user).to_int();
        str tenant_text = tenant ? domain_display_name(tenant) : str();
        str name, display;
        if (owner) {
            if (type == "user") {
                name = account_name(owner);
                display = account_display_name(owner);
            } else {
                name = admins::rows.get(owner, admins::name);
                display = admins::rows.get(owner, admins::display);
            }
        }
        if (!search.empty() && name.find(search) < 0 && display.find(search) < 0 && tenant_text.find(search) < 0 &&
            factor.find(search) < 0)
            continue;
        if (skip > 0) {
            skip--;
            continue;
        }
        if (!out.empty()) out += ",";
        out += format_text("{\"id\":%d,\"type\":%j,\"name\":%j,\"display\":%j,\"domain\":%j,\"begin\":%j,\"end\":%j,"
                           "\"factor\":%j}",
                           {format_arg_int(row), format_arg_str(type), format_arg_str(name), format_arg_str(display),
                            format_arg_str(tenant_text), format_arg_str(apptokens::rows.get(row, apptokens::begins)),
                            format_arg_str(apptokens::rows.get(row, apptokens::expires)), format_arg_str(factor)});
        listed++;
    }
    reply.json_ok("[" + out + "]");
}

void own_tokens(http_request& c, rest_reply& reply, const str& factor, const str& scope) {
    web_session& s = c.get_session();
    if (!scope.empty()) {
        int account = account_find_by_address(scope);
        int tenant = account_domain_id(account);
        bool may = account > 0 && (is_system_admin_level(s.level) ||
                                   (s.level == session_level_tenant && c.tcp.domain_id == tenant) ||
                                   (s.level == session_level_user && c.tcp.account_id == account));
        if (!may) return reply.permission_denied();
        return reply.json_ok(rows_json(apptokens::rows.find_all(apptokens::type, str("user"), apptokens::user, str(account), apptokens::factor, factor)));
    }
    int_set rows;
    switch (s.level) {
    case session_level_root: rows = apptokens::rows.find_all(apptokens::type, str("root"), apptokens::factor, factor); break;
    case session_level_admin: rows = apptokens::rows.find_all(apptokens::type, str("admin"), apptokens::user, str(s.id), apptokens::factor, factor); break;
    case session_level_tenant:
        rows = apptokens::rows.find_all(apptokens::type, str("domain"), apptokens::user, str(s.id), apptokens::factor, factor);
        break;
    case session_level_user:
        rows = apptokens::rows.find_all(apptokens::type, str("user"), apptokens::user, str(c.tcp.account_id), apptokens::factor, factor);
        break;
    default: break;
    }
    reply.json_ok(rows_json(rows));
}

void delete_token(http_request& c, rest_reply& reply, const str& query) {
    str id_text;
    query_args1(query, "id", id_text);
    int row = id_text.to_int();
    if (row <= 0 || !apptokens::rows.exists(row)) return reply.json_ok(str("false"));
    web_session& s = c.get_session();
    str type = apptokens::rows.get(row, apptokens::type);
    int user = apptokens::rows.get(row, apptokens::user).to_int();
    bool mine = (type == "root" && s.level == session_level_root) ||
                (type == "admin" && s.level == session_level_admin && user == s.id) ||
                (type == "domain" && s.level == session_level_tenant && user == s.id) ||
                (type == "user" && s.level == session_level_user && user == s.id);
    if (!mine) return reply.json_ok(str("false"));
    apptokens::rows.delete_row(row);
    reply.json_ok(str("true"));
}

}  // namespace

void login_challenges_clear() {
    challenges().decoys.clear();
    challenges().by_address.clear();
}

str root_password_first_start() {
    if (!setting_value(setting_pw_pass).empty()) return str();
    if (apptokens::rows.find(apptokens::type, str("root"), apptokens::factor, str("passkey")) > 0) return str();
    return root_password_replace();
}

void login_resource(const rest_call& record, rest_reply& reply) {
    if (record.method == "GET") {
        str factor, scope;
        query_args2(record.query, "factor", factor, "scope", scope);
        if (factor.empty()) return token_list(record, reply, record.query);
        return own_tokens(record.connection, reply, factor, scope);
    }
    if (record.method == "DELETE") return delete_token(record.connection, reply, record.query);
    if (record.method != "POST") return reply.not_found();
    // A body that is no whole object, or lacks a member its method reads, is
    // no request: a missing name or answer must not be taken for an empty one.
    bool whole = false;
    json_value j = json_value::from_text(record.body, whole);
    if (!whole || j.type() != json_type_object) return reply.not_found();
    str m = j.get_string(str("method"));
    if (m == "get-password") {
        if (!j.has_string(str("username"))) return reply.not_found();
        return get_password(record.connection, j);
    }
    if (m == "login-password") {
        if (!j.has_string(str("id")) || !j.has_string(str("username")) || !j.has_string(str("hash")))
            return reply.not_found();
        return login_password(record.connection, reply, j);
    }
    if (m == "need-password") return need_password(record, reply);
    if (login_method_run(record, m, j)) return;
    reply.not_found();
}
