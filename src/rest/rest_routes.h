// The route table of the REST interface: for each resource root every path
// word it serves, the least number of path segments the word needs and the
// handler it reaches, in the dispatcher's order. A handler takes the request
// as the dispatcher resolved it and answers it through the reply it is handed.
#pragma once
#include "config/field_limits.h"
#include "core/str.h"
#include <cstddef>
#include <vector>

class http_request;
class rest_reply;
struct event_origin;

// Who the caller of a request is toward the call's own tenant, found once per
// request, at the handler's first question (most routes that answer anyone
// never ask): by the request's Basic credentials when it has them, else by its
// web session. Finding it sends, logs and counts nothing.
struct rest_level {
    // One system administrator row of the Basic user name whose password the
    // request gives, in the table's order.
    struct admin_match {
        str type;
        bool passes = false;   // no second factor, address allowed, API allowed
    };

    bool resolved = false;
    bool basic = false;              // the request carries Basic credentials
    bool basic_root = false;         // ... of root
    bool basic_root_no_factor = false;
    bool basic_tenant_admin = false; // ... of an administrator of the call's tenant
    std::vector<admin_match> basic_system_admins;
    int session_level = 0;           // web session's level (session_level_*)
    bool session_tenant = false;     // the session may administer the call's tenant
    int session_account = 0;         // the account signed in on the connection
    bool session_admin_row = false;  // a system administrator's session whose row exists
    str session_admin_type;
};

// One request as the dispatcher hands it to a handler: the decoded path
// segments (segment 0 is "rest"), the tenant and account or group the path
// names (0 when none) and the caller's level toward that tenant. A handler
// asks the record who calls and from where; it reaches the connection only to
// stream a file, keep a session or send its reply later.
struct rest_call {
    http_request& connection;
    const str& method;
    const str& path;
    const str& body;
    const str& content_type;
    const str& host;
    const str& query;
    std::vector<str> segments;
    int tenant = 0;
    int account = 0;
    // Found at the first of the questions below.
    mutable rest_level level{};

    int count() const { return int(segments.size()); }
    // The caller's level, each true answer noting the connection authorised
    // and each false one counting Basic credentials that belong to nobody as
    // one failed sign-in (once per request).
    // Root: by Basic credentials only without a second factor.
    bool root() const;
    // Root, only while root has a password (a passkey alone does not do).
    bool root_with_password() const;
    // Root or a system administrator (of the type unless it is empty).
    bool system_admin(const str& type = str()) const;
    // Root, a system administrator or an administrator of the call's tenant.
    bool tenant_admin() const;
    // The caller may act for the account: an administrator of its tenant, the
    // user signed in as the account, or a user of the tenant whose groups
    // grant "acd" toward a queue or hunt group, "blf" toward an account that
    // is no extension. False for no account (nothing noted or counted).
    // Toward the call's tenant over the level found once, toward another
    // tenant over a level found for the question.
    bool user(int account) const;

    // Who calls and from where.
    // The client's address as text (IPv6 in brackets, no port).
    str address() const;
    // The client's address is in the list (an empty list and loopback pass).
    bool address_allowed(const str& list) const;
    // Who the activity log names for a change the request makes: the
    // administrator of its Basic credentials and the client's address, else
    // its web session's address and login name.
    event_origin origin() const;
    // The tenant and the account signed in on the connection (0: none).
    int signed_in_tenant() const;
    int signed_in_account() const;
    // The request's header of that name (empty when it has none).
    str header(const char* name) const;
    // Segment k; empty when the path has no such segment.
    str segment(int k) const { return k >= 0 && k < count() ? segments[size_t(k)] : str(); }
};

// A handler answers through the reply; it reaches the connection itself only
// for what is not an answer (sessions, credentials, streamed files).
using rest_handler = void (*)(const rest_call& call, rest_reply& reply);

struct rest_route {
    const char* word;
    int segments;          // the least segment count for which the row applies
    const char* handler;   // the handler's name
    rest_handler call;     // nullptr: answered as an unsupported call
    // The most a request body may hold, measured at its head: a route that
    // takes no file says so, so that a big body is refused before it is read.
    field_limit body = field_limit::uploaded_file;
};

enum class rest_root {
    tenant_account,     // /rest/domain/{tenant}/account/{account}/{word}
    tenant,             // /rest/domain/{tenant}/{word}
    tenant_not_found,   // /rest/domain/{name}/{any}/{any}/{word}
    system,             // /rest/system/{word}
    account,            // /rest/account/{address}/{word}
    user,               // /rest/user/{extension}/{word}
    user_paging,        // the words of a paging group below /rest/user
    user_door,          // the words of a door below /rest/user
    attendant,
    ivrnode,
    page,
    conference,
    acd,
    hunt,
};

// The row of the word in the root's table; nullptr when the root has no such
// word. The caller checks the row's segment count.
const rest_route* rest_route_find(rest_root root, const str& word);
// Every row of the root's table in order, for tests.
std::vector<const rest_route*> rest_routes_of(rest_root root);
// Calls the row's handler, or answers as unsupported for a row without one.
void rest_route_run(const rest_route& route, const rest_call& call);

// ---- values the rows hand over beside the request's own ----
// /rest/system/certs: with a segment 3 and an empty query, "id=" and that
// segment take the place of the query.
str rest_certs_query(const rest_call& call);
// /rest/system/dict: with 3 segments three empty words; with 4 segment 3 and
// two empty words; with 5 segment 3, empty, segment 4; with 6 or more
// segments 3, 4 and 5.
void rest_dict_words(const rest_call& call, str& first, str& second, str& third);
// The pieces of segment k split at ",", empty pieces dropped.
std::vector<str> rest_segment_pieces(const rest_call& call, int k);
