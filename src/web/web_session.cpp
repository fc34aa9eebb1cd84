/*
 * Keeps the sign-in sessions, ties connections to them and ends those whose holder is gone or has
 * a new password. A sign-in fills a web_session and passes it to start_session, which moves it
 * into the store, starts its expiry timer and adds the cookie. Later requests name the key through
 * set_session, which checks the rights again and copies the account and tenant ids to the
 * connection. Connections hold the key and its digest but no pointer to the session, since it can
 * leave the store between two calls. The language choice and the cell lookup for pages are here
 * too.
 */
#include "web/web_session.h"
#include "config/account_delete.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/admins.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/tenant_delete.h"
#include "core/callback.h"
#include "core/format.h"
#include "crypto/hash.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "storage/table.h"
#include "util/secret_text.h"
#include "web/http_connections.h"
#include "web/web_log.h"
#include "web/websocket.h"
#include <climits>
#include <cstring>
#include <utility>

// Looks up with find, since the map's index operator would add an empty attribute for each name
// asked.
str web_session::attribute(const str& name) const {
    auto it = attributes.find(name);
    return it == attributes.end() ? str() : it->second;
}

bool web_session::may_access_tenant(int tenant) const {
    if (level == session_level_root || level == session_level_admin) return true;
    // A session without a "domain" attribute reads as tenant 0, so without the test for 0 it would
    // match the system level.
    return level == session_level_tenant && tenant != 0 && attribute(str("domain")).to_int() == tenant;
}

size_t session_digest_hash::operator()(const str& digest) const {
    size_t h = 0;
    if (digest.length() >= int(sizeof h)) {
        // Copied rather than read through a cast pointer, as the text's bytes need not be aligned
        // for a size_t.
        memcpy(&h, digest.data(), sizeof h);
        return h;
    }
    // Not a digest (a caller's probe with some other text): any spread will do.
    for (int i = 0; i < digest.length(); i++) h = h * 131 + digest.udata()[i];
    return h;
}

web_session_store& web_sessions() {
    static web_session_store store;
    return store;
}

str web_session_store_key(const str& key) { return sha256_digest(key); }

web_session* web_session_find(const str& key) {
    if (key.empty()) return nullptr;
    auto it = web_sessions().find(web_session_store_key(key));
    return it == web_sessions().end() ? nullptr : &it->second;
}

void web_session_remove(const str& key) {
    if (key.empty()) return;
    web_sessions().erase(web_session_store_key(key));
}

str web_session_new_key() { return secret_base36(20); }

str web_session_key_hint(const str& key) { return key.left(4); }

int web_session_count() { return int(web_sessions().size()); }

void web_sessions_clear() { web_sessions().clear(); }

int web_session_expiry_seconds(const web_session& s) {
    int delay = setting_value(setting_session_timeout).to_int();
    // A blank setting reads as 0 and becomes 3600. A lifetime of 7200 then gives 7200, while one
    // of 600 leaves 3600.
    if (delay < 1) delay = 3600;
    // The comparison is made in 64 bits because lifetime is unsigned: 3000000000 would turn
    // negative as an int. It counts as longer here and is capped at INT32_MAX.
    if (int64_t(s.lifetime) > delay) delay = s.lifetime > INT32_MAX ? INT32_MAX : int(s.lifetime);
    return delay;
}

// The key stays as well as the origin; get_session clears both itself for the shared empty
// session.
void web_session::reset() {
    level = session_level_none;
    id = 0;
    user.clear();
    page.clear();
    attributes.clear();
    variables.clear();
    expiry.cancel();
    lifetime = 0;
}

// ---- the session of a connection ----

web_session* http_request::stored_session() const {
    if (session_id.empty()) return nullptr;
    // The digest is kept with the id it was made from, so the several lookups of one request hash
    // the key once and a changed session_id is noticed. The session itself is looked up each time,
    // because it may have been removed meanwhile.
    if (id_digest.empty() || !digest_of_id.equals(session_id)) {
        id_digest = web_session_store_key(session_id);
        digest_of_id = session_id;
    }
    auto it = web_sessions().find(id_digest);
    return it == web_sessions().end() ? nullptr : &it->second;
}

bool http_request::has_session() const { return stored_session() != nullptr; }

// The result is either the stored session or one object shared by all connections without a
// session. The next such call resets that object, so don't keep the reference, and use has_session
// to tell the two cases apart.
web_session& http_request::get_session() {
    if (web_session* s = stored_session()) return *s;
    // Callers may change what they get; a connection without a session always
    // starts from the defaults again.
    static web_session none;
    none.reset();
    // The shared empty session is no one's: an origin that a caller wrote
    // into it must not bind the next connection without a session.
    none.origin.clear();
    none.key.clear();
    return none;
}

namespace {

// What the holder's current credentials come to: a password changed since the
// session was stamped gives another digest.
str credential_digest(const web_session& s) {
    if (s.level == session_level_admin || s.level == session_level_tenant)
        return sha256_digest(admins::rows.get(s.id, admins::password));
    // Both passwords of the account count, so changing either one ends the session. The line feed
    // keeps the pairs "ab", "c" and "a", "bc" from giving the same digest.
    if (s.level == session_level_user)
        return sha256_digest(account_setting(s.id, extensions::web_pass) + "\n" + account_setting(s.id, extensions::password));
    return str();
}

const str credential_attribute("credential");

}  // namespace

// Two tests: the holder's row must exist, then the digest of its password must match the stamp.
// The call can change the session, since one without a stamp gets it here.
bool web_session_backed(web_session& s) {
    bool held = true;
    if (s.level == session_level_admin || s.level == session_level_tenant) {
        // Sessions of levels 1 and 2 without a row: a tenant's script's REST
        // requests (and tests); their tenant attribute is all they hold.
        if (s.id > 0) {
            // A system administrator's row must have an empty domain and a tenant administrator's
            // the session's own. A row moved from tenant 5 to tenant 7 therefore no longer backs a
            // session of tenant 5.
            str domain = s.level == session_level_tenant ? s.attribute(str("domain")) : str();
            held = admins::rows.exists(s.id) && admins::rows.get(s.id, admins::domain) == domain;
        }
    } else if (s.level == session_level_user) {
        held = s.id <= 0 || users::rows.exists(s.id);
    }
    if (!held) return false;
    if (s.id <= 0 || s.level == session_level_root || s.level == session_level_none) return true;
    str digest = credential_digest(s);
    auto stamp = s.attributes.find(credential_attribute);
    // The first check after sign-in: the password of this moment becomes the one that later checks
    // compare with.
    if (stamp == s.attributes.end()) {
        s.attributes[credential_attribute] = digest;
        return true;
    }
    return stamp->second == digest;
}

namespace {

// The session goes from the store and the WebSocket connections that carried
// it get a close: their feeds end with the rights.
void end_session(const str& key) {
    // The key must not be a reference into the stored session: the removal below destroys that
    // session, and the key is still compared with the connections afterwards.
    web_session* s = web_session_find(key);
    if (!s) return;
    LOG_WEB(log_webserver, 4, s->attribute(str("domain")).to_int(),
            format_text("Session of %s ended: its administrator or account is gone or its password changed",
                        {format_arg_str(s->attribute(str("login_name")))}));
    web_session_remove(key);
    // The ids are gathered first, so that closing a connection cannot disturb the walk over the
    // table. Each is looked up again, since an earlier close may have taken it away.
    std::vector<int> sockets;
    for (const auto& [id, c] : http_requests())
        if (websocket_session_find(id) && c.session_id == key) sockets.push_back(id);
    for (int id : sockets)
        if (http_request* c = http_request_find(id)) websocket_close_connection(*c, websocket_close_normal);
}

}  // namespace

int web_sessions_end_unbacked() {
    std::vector<str> ended;
    // Keys are copied out and the sessions ended in a second loop, as erasing the current entry
    // would invalidate the iterator of this one.
    for (auto& [digest, session] : web_sessions())
        if (!web_session_backed(session)) ended.push_back(session.key);
    for (const str& key : ended) end_session(key);
    return int(ended.size());
}

void web_session_watch_removals() {
    // The ids of what was removed are not used: the whole store is checked, which also finds the
    // administrators of a removed tenant.
    account_deleted.subscribe([](int, int) { web_sessions_end_unbacked(); });
    domain_deleted.subscribe([](int) { web_sessions_end_unbacked(); });
}

void web_session_stamp(web_session& s) {
    if (s.id > 0 && s.level >= session_level_admin && s.level <= session_level_user)
        s.attributes[credential_attribute] = credential_digest(s);
}

void http_request::set_session(const str& key) {
    session_id = key;
    web_session* s = stored_session();
    // The check comes before the ids are copied to the connection. A session that fails it leaves
    // session_id set, but the lookup finds nothing more and both ids become 0.
    if (s && !web_session_backed(*s)) {
        end_session(key);
        s = nullptr;
    }
    // Taken from the "id" attribute and not from the session's id, which for an administrator is a
    // row of admins and no account.
    tcp.account_id = s ? s->attribute(str("id")).to_int() : 0;
    tcp.domain_id = s ? s->attribute(str("domain")).to_int() : 0;
}

bool http_request::is_system_admin() {
    web_session* s = stored_session();
    return s && (s->level == session_level_root || s->level == session_level_admin);
}

bool http_request::is_admin() {
    web_session* s = stored_session();
    // Works because the levels rise as the rights fall: 0 to 2 are administrators, 3 is an account
    // and 4 is not signed in.
    return s && s->level <= session_level_tenant;
}

// ---- issuing and the cookie ----

str http_request::admin_login_session(web_session& session, const str& language, int row) {
    // Row 0 stands for the built-in administrator, who has no row to read a name from. This fills
    // in the session but does not store it; that is left to start_session.
    str name = row ? admins::rows.get(row, admins::name) : str("admin");
    int timeout = setting_value(setting_session_timeout).to_int();
    ip_port remote = tcp.socket.remote_adr();
    access_list_add_entry(remote, remote.adr.length() == 16 ? 144 : 48, true, access_list_id::services,
                          timeout < 0 ? 0 : timeout, format_text("HTTP %s", {format_arg_str(name)}));
    session.level = row ? session_level_admin : session_level_root;
    session.id = row;
    session.attributes[str("lang")] = web_language_choose(language.empty() ? system_web_language() : language);
    return session.attribute(str("reg_link"));
}

str user_address_for_login(const str& name, const str& host) {
    if (name.empty() || name.find('@') >= 0) return name;
    if (name.length() > 5) {
        for (int tenant : domains::rows.all_ids().to_ordered_set()) {
            str number = account_normalize_phone_number(tenant, name);
            if (!number.starts_with(str("+"))) continue;
            int account = account_find_by_alias(tenant, number);
            if (account) return account_address(account);
        }
    }
    return format_text("%s@%s", {format_arg_str(name), format_arg_str(host)});
}

// The caller's session has lost its attributes and variables afterwards, so whatever is needed
// from them must be read before the call.
void http_request::start_session(web_session& session, const str& key) {
    str lang = session.attribute(str("lang"));
    if (!lang.empty()) session.attributes[str("lang")] = web_language_choose(lang);
    session.attributes[str("ipadr")] = ip_adr_to_text(tcp.socket.remote_adr().adr, true);
    session.key = key;
    session.expiry.cancel();
    str digest = web_session_store_key(key);
    web_session& stored = web_sessions()[digest];
    // The key may already have an entry; its running timer must not end the session that replaces
    // it.
    stored.expiry.cancel();
    stored.level = session.level;
    stored.id = session.id;
    stored.user = session.user;
    stored.page = session.page;
    stored.origin = session.origin;
    stored.key = key;
    // The filled-in session is the caller's to drop: its tables move rather
    // than being copied node by node.
    stored.attributes = std::move(session.attributes);
    stored.variables = std::move(session.variables);
    stored.lifetime = session.lifetime;
    // Started after the lifetime is copied, because the expiry is worked out from it. The timer
    // carries the key and not the session's address.
    stored.expiry.start(control_timer_queue, usec_from_seconds(web_session_expiry_seconds(stored)),
                        callback_argument(&http_request::remove_session, key));
    // Fills the digest cache, so the lookup in set_session need not hash the key again. That call
    // also puts the first credential stamp on the session.
    digest_of_id = key;
    id_digest = digest;
    set_session(key);
    add_session_cookie();
}

void http_request::add_session_cookie() {
    // HttpOnly: the pages never read the cookie, so script injected into one
    // cannot either. Over plain HTTP Lax keeps other sites' forms from
    // carrying it.
    str value;
    value.reserve(64 + session_id.length());
    value += "session=";
    value += session_id;
    value += "; Path=/; HttpOnly";
    if (tcp.tls_flag) {
        // A request with either header gets SameSite=None, so the cookie also travels from pages
        // embedded in other sites; browsers take that value only together with Secure.
        bool bare = header("Origin").empty() && header("Sec-Fetch-Site").empty();
        value += bare ? "; SameSite=Strict; Secure" : "; SameSite=None; Secure";
    } else {
        value += "; SameSite=Lax";
    }
    cookies.push_back(value);
}

void http_request::refresh_session() { refresh_session_timer(session_id); }

// ---- web languages ----

std::vector<str>& web_dictionary_languages() {
    static std::vector<str> languages;
    return languages;
}

str web_language_choose(const str& language) {
    const std::vector<str>& known = web_dictionary_languages();
    for (const str& l : known)
        if (l == language) return language;
    // Tested after the exact match, so a dictionary that has "uk" itself keeps it. With the
    // languages de and en, "au" gives "en" and "fr" gives "de"; without en, "uk" gives the first
    // language too.
    bool english = language == "uk" || language == "au";
    if (known.empty()) return english ? str("en") : language;
    if (english)
        for (const str& l : known)
            if (l == "en") return l;
    return known.front();
}


str session_cell_value(const web_session* session, const str& name) {
    if (!session) return str();
    // For example "domains:name:domain" reads the column name of the domains row whose number is
    // in the session's "domain" attribute.
    str table_name = name.field(0, ':'), column_text = name.field(1, ':'), attribute = name.field(2, ':');
    // Call objects and legs are typed records with no row to name from a page.
    if (!table_name_is_memory_table(table_name) || table_name == "cobjs" || table_name == "legs") return str();
    int row = 0;
    if (!attribute.empty()) {
        row = session->attribute(attribute).to_int();
    } else {
        int account = session->level == session_level_user ? session->id : 0;
        // Without an attribute the session must be an account's and the table must be that of its
        // type, since the row number in users::id counts in that table alone.
        if (account <= 0 || users::rows.get(account, users::type) != table_name) return str();
        row = users::rows.get(account, users::id).to_int();
    }
    if (row <= 0) return str();
    table& t = table_by_name(table_name);
    column c = column_named(t, column_text);
    // A column that the table does not have gives an empty text, just as an encrypted one does.
    if (t.column_index(c) < 0 || t.is_encrypted(c)) return str();
    return t.get(row, c);
}
