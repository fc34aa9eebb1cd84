#include "web/web_session.h"
#include "web/http_connections.h"

str web_session::attribute(const str& name) const {
    auto it = attributes.find(name);
    return it == attributes.end() ? str() : it->second;
}

std::map<str, web_session>& web_sessions() {
    static std::map<str, web_session> store;
    return store;
}

web_session* web_session_find(const str& key) {
    if (key.empty()) return nullptr;
    auto it = web_sessions().find(key);
    return it == web_sessions().end() ? nullptr : &it->second;
}

int web_session_count() { return int(web_sessions().size()); }

void web_sessions_clear() { web_sessions().clear(); }

// ---- the session of a connection ----

bool http_request::has_session() const { return web_session_find(session_id) != nullptr; }

web_session& http_request::get_session() {
    if (web_session* s = web_session_find(session_id)) return *s;
    // Callers may change what they get; a connection without a session always
    // starts from the defaults again.
    static web_session none;
    none.level = session_level_none;
    none.id = 0;
    none.user.clear();
    none.page.clear();
    none.origin.clear();
    none.key.clear();
    none.attributes.clear();
    none.variables.clear();
    none.expiry.cancel();
    none.lifetime = 0;
    return none;
}

void http_request::set_session(const str& key) {
    session_id = key;
    web_session* s = web_session_find(key);
    account_id = s ? s->attribute(str("id")).to_int() : 0;
    domain_id = s ? s->attribute(str("domain")).to_int() : 0;
}

bool http_request::is_system_admin() {
    web_session* s = web_session_find(session_id);
    return s && (s->level == session_level_root || s->level == session_level_admin);
}

bool http_request::is_admin() {
    web_session* s = web_session_find(session_id);
    return s && s->level <= session_level_tenant;
}
