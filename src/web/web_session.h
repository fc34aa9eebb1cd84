// A web or REST sign-in session and the process-wide store that maps session
// keys to them. Connections refer to a session by key only; a session outlives
// the connections that carried it and goes when its expiry timer fires.
#pragma once
#include "core/str.h"
#include "core/timer.h"
#include <cstdint>
#include <map>

// Access levels of a session.
constexpr int session_level_root = 0;     // the built-in administrator of pw_user and pw_pass
constexpr int session_level_admin = 1;    // a system administrator row of admins
constexpr int session_level_tenant = 2;   // a tenant administrator row of admins
constexpr int session_level_user = 3;     // an account
constexpr int session_level_none = 4;     // not signed in

class web_session {
public:
    int level = session_level_none;
    int id = 0;              // admins row id (levels 1, 2) or account id (level 3)
    str user;
    str page;                // the current page
    str origin;
    str key;
    std::map<str, str> attributes;
    std::map<str, str> variables;   // the request variables of the connection's previous request
    timer expiry;
    uint32_t lifetime = 0;   // own lifetime in seconds; 0 uses session_timeout

    // The attribute's text, empty when absent.
    str attribute(const str& name) const;
};

// The store. Sessions live in it from their issue until removal.
std::map<str, web_session>& web_sessions();
// The session of the key, nullptr when there is none.
web_session* web_session_find(const str& key);
int web_session_count();
// Every session goes (tests, stop).
void web_sessions_clear();
