// A web or REST sign-in session and the process-wide store that maps session
// keys to them. Connections refer to a session by key only; a session outlives
// the connections that carried it and goes when its expiry timer fires.
#pragma once
#include "core/str.h"
#include "core/timer.h"
#include <cstdint>
#include <cstddef>
#include <map>
#include <unordered_map>
#include <vector>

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
    // Levels 0 and 1 act for every tenant; a tenant administrator only for
    // the tenant of its "domain" attribute (never for tenant 0).
    bool may_access_tenant(int tenant) const;
    // Back to a signed-out session in place; the bound origin stays, since
    // the origin belongs to whoever holds the key, not to the sign-in.
    void reset();
};

// A cell for the pages, named "table:column[:attribute]": with an attribute
// its row is the session attribute of that name, without one the session
// account's row of its type table. Empty for a row id that is not positive, a
// table that is not a memory table, or an encrypted cell. Registered as
// web_session_cell_value.
str session_cell_value(const web_session* session, const str& name);

// The store's index values are digests, evenly spread already: their first
// bytes are the hash.
struct session_digest_hash {
    size_t operator()(const str& digest) const;
};

// The store. Sessions live in it from their issue until removal, indexed by a
// digest of the key: a lookup's timing says nothing about the keys held. A
// hashed table: every sign-in adds a session that stays for the session
// timeout, and every request looks its session up several times, so a tree of
// tens of thousands of sessions cost a walk of cache misses each time. Nodes
// stay where they are when the table grows, so the sessions' timers keep
// their place.
using web_session_store = std::unordered_map<str, web_session, session_digest_hash>;
web_session_store& web_sessions();
// The store's index of a session key.
str web_session_store_key(const str& key);
// Whether the session's rights still stand: its administrator row (of the
// same tenant) or its account exists, and the password it signed in with is
// the current one. A connection's session is checked so at every request and
// ended when this fails.
bool web_session_backed(web_session& session);
// Takes the holder's current password as the session's own: the session that
// changed it keeps going, the others end at their next request.
void web_session_stamp(web_session& session);
// Ends every session whose rights are gone and closes the WebSocket
// connections that carried them: run when an administrator, an account or a
// tenant is removed. The number of sessions ended.
int web_sessions_end_unbacked();
// Subscribes the above to the removals of accounts and tenants.
void web_session_watch_removals();
// Takes the session of the key out of the store (its timer with it).
void web_session_remove(const str& key);
// A new session key: 20 characters of 0-9a-z from the system's random source.
str web_session_new_key();
// The first four characters of a key, for log lines.
str web_session_key_hint(const str& key);
// The session's expiry in seconds from the last request: session_timeout
// (3600 when below 1), or the session's own lifetime when that is longer.
int web_session_expiry_seconds(const web_session& session);
// The session of the key, nullptr when there is none.
web_session* web_session_find(const str& key);
int web_session_count();
// Every session goes (tests, stop).
void web_sessions_clear();

// A web language normalised against the dictionary's languages: kept when
// the dictionary has it, "uk" and "au" become "en", otherwise the
// dictionary's first language. Without a loaded dictionary the language is
// kept ("uk" and "au" still become "en").
str web_language_choose(const str& language);
// The dictionary's languages in its order (filled when the dictionary loads).
std::vector<str>& web_dictionary_languages();
// The account name typed into a web sign-in form completed to name@tenant:
// a long number that normalises to "+..." names the account of the first
// tenant that has it; otherwise the request's host is the tenant.
str user_address_for_login(const str& name, const str& host);

