#include "rest/rest_dispatch.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "core/str.h"
#include "rest/domain_statistics.h"
#include "rest/login_resource.h"
#include "rest/rest_replies.h"
#include "rest/second_factor.h"
#include "web/http_connections.h"

namespace {

// A tenant of the path: its exact name, or "self" for the connection's.
int path_tenant(http_request& c, const str& word) { return word == "self" ? c.domain_id : domain_find_by_name_exact(word); }

// An account of the path: its address, or "self" for the connection's.
int path_account(http_request& c, const str& word) { return word == "self" ? c.account_id : account_find_by_address(word); }

// The non-empty "/"-separated words of a path as far as the routes read
// them: the first four, their count and the last. Every REST request passes
// here, and a list of all the words cost more than the route itself.
struct path_words {
    str first[4];
    str last;
    size_t n = 0;
};

path_words words_of(const str& path) {
    path_words w;
    const char* d = path.data();
    int len = path.length();
    for (int i = 0; i < len;) {
        if (d[i] == '/') {
            i++;
            continue;
        }
        int end = i;
        while (end < len && d[end] != '/') end++;
        w.last = path.substr(i, end - i);
        if (w.n < 4) w.first[w.n] = w.last;
        w.n++;
        i = end;
    }
    return w;
}

}  // namespace

void rest_dispatch_request(http_request& c, const str& method, const str& path, const str& body, const str&,
                           const str&, const str& query) {
    path_words w = words_of(path);
    const str* words = w.first;
    // words[0] is "rest".
    size_t n = w.n;
    const str& area = n > 1 ? words[1] : words[0];
    if (n == 3 && area == "system") {
        if (words[2] == "login") return login_resource(c, method, body, query);
        if (words[2] == "2nd") return rest_second_factor_system(c, method, body, query);
    }
    if (n == 4 && area == "domain" && words[3] == "stats")
        return rest_domain_statistics(c, path_tenant(c, words[2]), method, query);
    if (n == 4 && area == "domain" && words[3] == "2nd")
        return rest_second_factor_domain(c, path_tenant(c, words[2]), method, body, query);
    if (n == 4 && area == "user" && words[3] == "2nd")
        return rest_second_factor_user(c, path_account(c, words[2]), method, body, query);
    rest_unsupported(c, n ? w.last : path);
}
