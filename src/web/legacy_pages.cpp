#include "web/legacy_pages.h"
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/emergency_calls.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/strong_login.h"
#include "core/clock.h"
#include "core/format.h"
#include "crypto/hmac.h"
#include "net/ip_port.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "web/http_connections.h"
#include "web/request_dispatch.h"
#include "web/web_auth.h"
#include "web/web_session.h"

namespace {

str variable(http_request& c, const char* name) {
    auto it = c.variables.find(str(name));
    return it == c.variables.end() ? str() : it->second;
}

// A secret compared without the time telling how much of it matched.
bool secret_matches(const str& secret, const str& given) {
    return !secret.empty() && constant_time_equal(secret, given);
}

// Stage 32.
void call_state(http_request& c) {
    int tenant = domain_find_by_name(variable(c, "domain"));
    str user = variable(c, "user");
    int account = tenant > 0 && !user.empty() ? account_find_by_alias(tenant, user) : 0;
    bool authorised = false;
    if (account > 0) {
        authorised = (secret_matches(account_setting(account, str("web_pass")), variable(c, "password")) &&
                      account_has_strong_login(account)) ||
                     secret_matches(setting_value(setting_presence_auth_token), variable(c, "token"));
    }
    if (!authorised) {
        c.send_error_page(404, str("Not Found"),
                          str("Please provide the parameters \"domain\", \"user\", \"password\". \"number\" and "
                              "\"expires\" are optional"),
                          str());
        c.session_id.clear();
        return;
    }
    str number = variable(c, "number");
    account_set_setting(account, str("extcall"), number);
    str stamp;
    if (!number.empty()) {
        int64_t seconds = variable(c, "expires").to_int();
        if (seconds <= 0) seconds = domain_max_call_duration(tenant);
        stamp = call_state_stamp(scheduler_now().v, seconds);
    }
    account_set_setting(account, str("extts"), stamp);
    if (dialog_state_schedule_update.provided()) dialog_state_schedule_update(account);
    c.send_bare_reply(200, str("Ok"), str(), str());
    c.session_id.clear();
}

// The Basic credentials of "playpage.wav": a user part without a tenant is
// read in the only tenant there is.
str playpage_credentials(http_request& c, const str& user) {
    str authorization = c.header("Authorization");
    if (authorization.empty()) return variable(c, "auth");
    str decoded = base64_decode(authorization.word(1, str(" ")));
    int colon = decoded.find(':');
    str name = colon < 0 ? decoded : decoded.left(colon);
    int at = user.find('@');
    if (!name.contains('@') && domains::rows.row_count() == 1 && name == (at < 0 ? user : user.left(at)))
        return user + ":" + (colon < 0 ? str() : decoded.substr(colon + 1));
    return decoded;
}

void play_page(http_request& c, int account) {
    int tenant = account_domain_id(account);
    str dest = account_normalize_phone_number(tenant, variable(c, "dest"));
    str file = variable(c, "file");
    if (dest.empty() || file.empty() || !hoot_play_request.provided()) return;
    hoot_play_request(account, tenant, dest, file, page_urgency::normal, page_requester::user);
}

// Stage 33.
void playpage(http_request& c) {
    bool played = false;
    bool ready = !variable(c, "dest").empty() && !variable(c, "file").empty();
    str user = variable(c, "user");
    int session_account = c.has_session() ? c.get_session().attribute(str("id")).to_int() : 0;
    if (session_account != 0) {
        if (ready) {
            play_page(c, session_account);
            played = true;
        }
    } else if (ready) {
        int account = account_find_by_address(user);
        if (account > 0 && account_is_extension(account)) {
            str pass = account_setting(account, str("web_pass"));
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
        str host = ip_adr_to_text(c.socket.remote_adr().adr, true);
        c.send_auth_challenge(at < 0 ? str() : user.substr(at + 1), get_dos_score(host), false);
    }
    c.session_id.clear();
}

}  // namespace

str call_state_stamp(uint64_t now_usec, int64_t seconds) {
    uint64_t value = now_usec + uint64_t(seconds) * 1000000u;
    str out;
    for (int i = 0; i < 8; i++) out += format_text("%02x", {format_arg_int(int((value >> (8 * i)) & 0xff))});
    return out;
}

bool route_legacy_pages(http_request& c, const request_view&, const str& page) {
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
