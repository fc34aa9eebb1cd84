/*
 * Answers a few web addresses of older pages: ajax.htm, call_state.htm and playpage.wav.
 * route_legacy_pages picks the handler by page name and returns true once the request is dealt
 * with, which includes actions that end without a reply. ajax.htm works only inside a web session
 * and reads its parameters from the query string, while the other two read the connection's
 * variables and check credentials themselves. The answers to acd_calls are shared between
 * connections through one map keyed by queue; everything else is worked out afresh for each
 * request.
 */
#include "web/legacy_pages.h"
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/emergency_calls.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/strong_login.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "crypto/hmac.h"
#include "features/queues/queue_lists.h"
#include "net/ip_port.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/text.h"
#include "web/http_connections.h"
#include "web/request_dispatch.h"
#include "web/dictionary.h"
#include "web/web_auth.h"
#include "web/web_files.h"
#include "web/web_session.h"
#include <map>
#include <vector>

namespace {

// A variable that is absent and one that was sent empty both come back as an empty string, so
// callers need only test empty(). The lookup uses find, so asking never adds an entry to the map.
str variable(http_request& c, const char* name) {
    auto it = c.variables.find(str(name));
    return it == c.variables.end() ? str() : it->second;
}

// A secret compared without the time telling how much of it matched.
bool secret_matches(const str& secret, const str& given) {
    // An unset secret matches nothing. Without the first test, an account with no password or a
    // system with no token would accept a request that simply leaves the parameter out.
    return !secret.empty() && constant_time_equal(secret, given);
}

// Stage 32.
void call_state(http_request& c) {
    // The tenant must be found before the user, because an alias is looked up within its tenant.
    // An unknown tenant or an empty user leaves account at 0, which can never become authorised.
    int tenant = domain_find_by_name(variable(c, "domain"));
    str user = variable(c, "user");
    int account = tenant > 0 && !user.empty() ? account_find_by_alias(tenant, user) : 0;
    bool authorised = false;
    if (account > 0) {
        // Two ways in: the account's web password, which counts only if the account also passes
        // account_has_strong_login, or the system-wide token, which needs no password. Both still
        // need an existing account, since the settings below are written to it.
        authorised = (secret_matches(account_setting(account, extensions::web_pass), variable(c, "password")) &&
                      account_has_strong_login(account)) ||
                     secret_matches(setting_value(setting_presence_auth_token), variable(c, "token"));
    }
    // An unknown tenant, an unknown user and a wrong password all get this same reply, so the
    // answer does not tell which of them failed.
    if (!authorised) {
        c.send_error_page(404, str("Not Found"),
                          str("Please provide the parameters \"domain\", \"user\", \"password\". \"number\" and "
                              "\"expires\" are optional"),
                          str());
        c.session_id.clear();
        return;
    }
    // An empty number is valid: it clears the stored number and, with stamp left empty, the expiry
    // as well.
    str number = variable(c, "number");
    account_set_setting(account, extensions::extcall, number);
    str stamp;
    if (!number.empty()) {
        int64_t seconds = variable(c, "expires").to_int();
        // A missing, zero or negative "expires" falls back to the tenant's longest call duration,
        // so a stored number always gets an expiry stamp.
        if (seconds <= 0) seconds = domain_max_call_duration(tenant);
        stamp = call_state_stamp(scheduler_now().v, seconds);
    }
    account_set_setting(account, extensions::extts, stamp);
    // Called only after both settings are written, so whatever it triggers reads the new number
    // and stamp. The hook may have no implementation, hence the test before the call.
    if (dialog_state_schedule_update.provided()) dialog_state_schedule_update(account);
    c.send_bare_reply(200, str("Ok"), str(), str());
    c.session_id.clear();
}

// The Basic credentials of "playpage.wav": a user part without a tenant is
// read in the only tenant there is.
str playpage_credentials(http_request& c, const str& user) {
    str authorization = c.header("Authorization");
    // Without an Authorization header the "auth" variable is taken as it stands, so it has to be
    // plain "user:password" text, not base64.
    if (authorization.empty()) return variable(c, "auth");
    return basic_credentials_for_user(authorization, user);
}

// Starts the announcement in the account's own tenant. The number is tested after normalising,
// which playpage's test of the raw parameter does not cover.
void play_page(http_request& c, int account) {
    int tenant = account_domain_id(account);
    str dest = account_normalize_phone_number(tenant, variable(c, "dest"));
    str file = variable(c, "file");
    if (dest.empty() || file.empty()) return;
    hoot_play_request(account, tenant, dest, file, page_urgency::normal, page_requester::user);
}

// Stage 33.
void playpage(http_request& c) {
    bool played = false;
    bool ready = !variable(c, "dest").empty() && !variable(c, "file").empty();
    str user = variable(c, "user");
    // A signed-in session decides alone: when it names an account, the user parameter and any
    // credentials are not looked at.
    int session_account = c.has_session() ? c.get_session().attribute(str("id")).to_int() : 0;
    if (session_account != 0) {
        if (ready) {
            play_page(c, session_account);
            played = true;
        }
    } else if (ready) {
        int account = account_find_by_address(user);
        if (account > 0 && account_is_extension(account)) {
            str pass = account_setting(account, extensions::web_pass);
            if (!pass.empty() && constant_time_equal(user + ":" + pass, playpage_credentials(c, user)) &&
                account_has_strong_login(account)) {
                play_page(c, account);
                played = true;
            }
        }
    }
    if (played) {
        c.send_web_file(str("playpage.wav"), str(), 0, 0);
    } else {
        int at = user.find('@');
        str host = ip_adr_to_text(c.tcp.socket.remote_adr().adr, true);
        c.send_auth_challenge(at < 0 ? str() : user.substr(at + 1), get_dos_score(host), false);
    }
    c.session_id.clear();
}

// The parameters of "ajax.htm", from the query alone ("+" kept).
std::map<str, str> ajax_parameters(const request_view& v) {
    // Names are kept as sent and only values are decoded. A repeated name keeps its last value, a
    // name without "=" gets an empty one, and an item without a name is dropped: "?a=1&a=2&=3&b"
    // gives a as "2" and b as "".
    std::map<str, str> out;
    int q = v.local_path.find('?');
    if (q < 0) return out;
    for (const str& item : str_split(v.local_path.substr(q + 1), '&', -1)) {
        int eq = item.find('=');
        str name = eq < 0 ? item : item.left(eq);
        if (name.empty()) continue;
        out[name] = url_decode_form(eq < 0 ? str() : item.substr(eq + 1), true);
    }
    return out;
}

// Like variable, but for the parsed query: a missing name reads as empty.
str parameter(const std::map<str, str>& p, const char* name) {
    auto it = p.find(str(name));
    return it == p.end() ? str() : it->second;
}

// One queue's kept reply: the complete XML text and the scheduler time at which it was built.
struct acd_calls_answer {
    usec_time made;
    str text;
};

// The queue pages ask every few seconds from every open page: an answer is
// kept for 5 seconds per queue.
std::map<int, acd_calls_answer>& acd_calls_answers() {
    // Created on first use and shared by all connections. An entry is rebuilt in place when it is
    // too old and otherwise stays until ajax_acd_answers_clear, so the map holds one entry for
    // each queue asked about.
    static std::map<int, acd_calls_answer> answers;
    return answers;
}

// Wraps inner as it is, without escaping. Callers must pass markup whose texts have already gone
// through xml_escape.
str xml_answer(const str& inner) { return "<?xml version=\"1.0\"?>\r\n" + inner + "\r\n"; }

// The verify actions: code 1 when every named account of the tenant has the
// type, else 0 with the first name that has not.
str verify_answer(int tenant, const str& names, bool (*has_type)(int)) {
    str unknown;
    bool any = false;
    // Commas count as spaces, and the empty items between neighbouring separators are skipped, so
    // "40, 41" checks just 40 and 41. The loop stops at the first name that fails.
    for (const str& item : str_split(names.replace_all(str(","), str(" ")), ' ', -1)) {
        str name = item.trim(str(" \t"));
        if (name.empty()) continue;
        any = true;
        int account = account_find_by_alias(tenant, name);
        if (account <= 0 || !has_type(account)) {
            unknown = name;
            break;
        }
    }
    // A list without any name is a failure too: code 0 with the explanation "Empty". If 41 is the
    // first unknown name, the explanation is "Unknown account 41".
    bool ok = any && unknown.empty();
    str explanation = ok ? str() : unknown.empty() ? str("Empty") : str("Unknown account ") + unknown;
    return xml_answer(format_text("<params><code>%d</code><explanation>%s</explanation></params>",
                                  {format_arg_int(ok ? 1 : 0), format_arg_str(xml_escape(explanation))}));
}

// The type test that lets every alias through, for the "accounts" suggestions.
bool any_account(int) { return true; }

// The most names in one suggestion reply. Both collectors add at most one name per row and test
// the size after it, so the limit is never passed.
constexpr int suggestion_limit = 20;

str suggestion_list(const std::vector<str>& names) {
    str out("<ResultSet>");
    for (const str& name : names) out += format_text("<L>%s</L>", {format_arg_str(xml_escape(name))});
    return xml_answer(out + "</ResultSet>");
}

// Aliases of the tenant's accounts of the type that begin with the typed text.
std::vector<str> account_suggestions(int tenant, const str& typed, bool (*has_type)(int)) {
    // The match is on the alias as typed, upper and lower case included, unlike the names of the
    // address book below. Rows come in table order and are not sorted.
    std::vector<str> out;
    for (int row : user_alias::rows.find_all(user_alias::domain, str(tenant))) {
        str name = user_alias::rows.get(row, user_alias::name);
        if (!name.starts_with(typed) || !has_type(user_alias::rows.get(row, user_alias::user).to_int())) continue;
        out.push_back(name);
        if (int(out.size()) >= suggestion_limit) break;
    }
    return out;
}

// Address-book entries of the tenant and of the account whose name or number
// begins with the typed text; with speed, only entries with a speed code,
// named by it.
std::vector<str> adrbook_suggestions(int tenant, int account, const str& typed, bool speed) {
    std::vector<str> out;
    str lower = typed.to_lower();
    for (int row : adrbook::rows.find_all(adrbook::domain, str(tenant))) {
        str owner = adrbook::rows.get(row, adrbook::user);
        // An entry without an owner belongs to the whole tenant. One with an owner is offered only
        // to that account, so users do not see each other's private entries.
        if (!owner.empty() && owner.to_int() != account) continue;
        str code = adrbook::rows.get(row, adrbook::speed);
        if (speed) {
            if (!code.empty() && code.starts_with(typed)) out.push_back(code);
        } else {
            str name = adrbook::rows.get(row, adrbook::name), number = adrbook::rows.get(row, adrbook::number);
            // Names match without regard to case, numbers as typed. A match on the number still
            // shows the name: typing "40" finds number "4012" and lists "Anna" if the entry has
            // that name, or "4012" if it has none.
            if (name.to_lower().starts_with(lower) || number.starts_with(typed)) out.push_back(name.empty() ? number : name);
        }
        if (int(out.size()) >= suggestion_limit) break;
    }
    return out;
}

// The parameter's name selects what is searched. The first kind in the table with a non-empty
// value wins, so its order matters when several are sent. With none there is no reply, yet the
// request counts as handled.
bool search_suggest(http_request& c, const std::map<str, str>& p, int tenant) {
    struct kind {
        const char* name;
        bool (*has_type)(int);
    } kinds[] = {{"extension", account_is_extension}, {"autoattendant", account_is_attendant},
                 {"conference", account_is_conference}, {"serviceflag", account_is_service_flag},
                 {"ivr", account_is_ivr_node}, {"speed", nullptr}, {"adrbook", nullptr}, {"accounts", any_account}};
    int account = c.get_session().attribute(str("id")).to_int();
    for (const kind& k : kinds) {
        str typed = parameter(p, k.name);
        if (typed.empty()) continue;
        // The two address-book kinds have no type test in the table. They must be caught here,
        // because account_suggestions would call the null pointer; a new kind without a test needs
        // the same treatment.
        bool book = str(k.name) == "speed" || str(k.name) == "adrbook";
        std::vector<str> names = book ? adrbook_suggestions(tenant, account, typed, str(k.name) == "speed")
                                      : account_suggestions(tenant, typed, k.has_type);
        c.send_bare_reply(200, str("Ok"), str("text/xml"), suggestion_list(names));
        return true;
    }
    return true;
}

// The content travels as escaped text inside the XML, so a template's own markup arrives as data:
// "<b>" is sent as "&lt;b&gt;".
str content_answer(const str& content) {
    return xml_answer(format_text("<resultSet><content>%s</content></resultSet>", {format_arg_str(xml_escape(content))}));
}

// A page's template: the default file, or the copy the tenant and account
// see. Reading only: a tenant administrator reads its own tenant, a user its
// own account.
bool load_template(http_request& c, const std::map<str, str>& p, int tenant) {
    web_session& s = c.get_session();
    str page = parameter(p, "page");
    // Missing parameters mean the caller's own place: the connection's tenant and the session's
    // account.
    int domain = parameter(p, "domain").empty() ? tenant : parameter(p, "domain").to_int();
    int account = parameter(p, "user").empty() ? s.attribute(str("id")).to_int() : parameter(p, "user").to_int();
    // Lower levels carry more rights. Up to tenant level, the session must have access to the
    // tenant asked for, or ask for tenant 0, which holds the default files. Above it, both account
    // and tenant must be the caller's own.
    bool allowed = s.level <= session_level_tenant ? s.may_access_tenant(domain) || domain == 0
                                                   : account == s.attribute(str("id")).to_int() && domain == tenant;
    // A refused or nameless page returns true without a reply, so no later handler takes up the
    // request.
    if (page.empty() || !allowed) return true;
    str date;
    str content = parameter(p, "default") == "true" ? get_file_for_domain(page, 0)
                                                    : get_file_without_bom(page, date, domain, account);
    c.send_bare_reply(200, str("Ok"), str("text/xml"), content_answer(content));
    return true;
}

// The texts of the page's section in the language, English where it has
// none, as a JSON object; "default" gives the English texts.
bool load_translation(http_request& c, const std::map<str, str>& p) {
    str page = parameter(p, "page"), lang = parameter(p, "lang");
    if (lang.empty() || parameter(p, "default") == "true") lang = str("en");
    str section = dict_parent_section(page);
    std::map<str, str> english, own;
    dict_section_entries(section, str("en"), english);
    if (lang != "en") dict_section_entries(section, lang, own);
    str members;
    // The English section decides which keys appear: a key missing in the chosen language gets its
    // English text, and one that exists only in that language is left out. With "en" the second
    // map stays empty and every text is English.
    for (auto& [key, text] : english) {
        auto it = own.find(key);
        if (!members.empty()) members.append_char(',');
        members += format_text("%j:%j", {format_arg_str(key), format_arg_str(it == own.end() ? text : it->second)});
    }
    c.send_bare_reply(200, str("Ok"), str("text/xml"), content_answer("{" + members + "}"));
    return true;
}

// Stage 31, the actions of the older pages whose answers exist; the others
// get no reply, and "csta" is left to the form handling of the page.
bool ajax(http_request& c, const request_view& v) {
    std::map<str, str> p = ajax_parameters(v);
    str action = parameter(p, "action");
    // Tested before anything is sent, since false makes route_legacy_pages carry on and the
    // request must still be unanswered then.
    if (action == "csta") return false;
    int tenant = c.tcp.domain_id;
    // Relies on route_legacy_pages having checked has_session before calling.
    web_session& s = c.get_session();
    if (action == "verify_agents") {
        c.send_bare_reply(200, str("Ok"), str("text/xml"), verify_answer(tenant, parameter(p, "accounts"), account_is_extension));
    } else if (action == "verify_extension") {
        c.send_bare_reply(200, str("Ok"), str("text/xml"), verify_answer(tenant, parameter(p, "extension"), account_is_extension));
    } else if (action == "verify_service_flag") {
        c.send_bare_reply(200, str("Ok"), str("text/xml"),
                          verify_answer(tenant, parameter(p, "service_flag"), account_is_service_flag));
    } else if (action == "search_suggest") {
        return search_suggest(c, p, tenant);
    } else if (action == "load_template") {
        return load_template(c, p, tenant);
    } else if (action == "load_translation") {
        return load_translation(c, p);
    } else if (action == "get_user_id" || action == "get_user_type") {
        // A row of 0 means no such alias in the tenant. The answer is then an empty body with
        // status 200, for the id and the type alike, and it is sent without the XML wrapper.
        int alias = user_alias::rows.find(user_alias::domain, str(tenant), user_alias::name, parameter(p, "user"));
        str account = alias ? user_alias::rows.get(alias, user_alias::user) : str();
        str answer = action == "get_user_id" || account.empty() ? account
                                                                 : users::rows.get(account.to_int(), users::type);
        c.send_bare_reply(200, str("Ok"), str("text/xml"), answer);
    } else if (action == "acd_calls") {
        int queue = s.attribute(str("queue")).to_int();
        if (queue == 0) return true;
        acd_calls_answer& kept = acd_calls_answers()[queue];
        usec_time now = scheduler_now();
        // Times are in microseconds, so 5000000 is 5 seconds. An empty text marks an entry just
        // created by the lookup; a built answer always has its XML frame, so a queue without calls
        // is kept as well.
        if (kept.text.empty() || now.v - kept.made.v > 5000000u) {
            str rows = acd_calls_html_rows(s.attribute(str("domain")).to_int(), queue, parameter(p, "c"),
                                           parameter(p, "r"), parameter(p, "w"));
            kept.text = "<?xml version=\"1.0\"?>\r\n<ResultSet>" +
                        format_text("<Calls>%s</Calls>", {format_arg_str(xml_escape(rows))}) + "</ResultSet>\r\n";
            kept.made = now;
        }
        c.send_bare_reply(200, str("Ok"), str("text/xml"), kept.text);
        // Done for a kept answer too, not just for a newly built one.
        c.refresh_session_timer(c.session_id);
    }
    return true;
}

}  // namespace

provider<bool(http_request&, const request_view&, const str&)> session_download_stage("session_download_stage",
                                                                                                provider_need::required);

// Counts the queues with an entry, including those whose answer is older than 5 seconds and would
// be rebuilt on the next request.
int ajax_acd_call_count() { return int(acd_calls_answers().size()); }

int ajax_acd_agent_count() { return 0; }

void ajax_acd_answers_clear() { acd_calls_answers().clear(); }

// The expiry time in microseconds as 16 hex digits, lowest byte first. With now_usec 0 and 1
// second the value is 1000000, or 0f4240 in hex, and the result is "40420f0000000000". Because of
// the byte order, comparing two stamps as text does not compare their times.
str call_state_stamp(uint64_t now_usec, int64_t seconds) {
    uint64_t value = now_usec + uint64_t(seconds) * 1000000u;
    str out;
    for (int i = 0; i < 8; i++) out += format_text("%02x", {format_arg_int(int((value >> (8 * i)) & 0xff))});
    return out;
}

bool route_legacy_pages(http_request& c, const request_view& v, const str& page) {
    // The order of the tests matters, as ajax reads the session at once. Without a session, or
    // when ajax returns false, the request falls through to the final false and is left to the
    // caller.
    if (page.field(0, '/') == "ajax.htm" && c.has_session() && ajax(c, v)) return true;
    if (page == "call_state.htm") {
        call_state(c);
        return true;
    }
    if (page == "playpage.wav") {
        playpage(c);
        return true;
    }
    return false;
}

str basic_credentials_for_user(const str& authorization, const str& user) {
    str decoded = base64_decode(authorization.word(1, str(" ")));
    int colon = decoded.find(':');
    str name = colon < 0 ? decoded : decoded.left(colon);
    int at = user.find('@');
    // With one tenant a phone may send the bare extension as its name.
    if (!name.contains('@') && domains::rows.row_count() == 1 && name == (at < 0 ? user : user.left(at)))
        return user + ":" + (colon < 0 ? str() : decoded.substr(colon + 1));
    // In every other case the decoded text is returned unchanged, so a bare name fails the
    // comparison when there are several tenants and user carries one.
    return decoded;
}
