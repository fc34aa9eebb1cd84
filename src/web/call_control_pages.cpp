/*
 * Turns one HTTP request into an action on the calls of one account. call_control_request tries
 * the web session first; without a usable one it finds the account by the "user" variable and
 * checks either a token or credentials. A session or a token can only connect a call, while
 * credentials lead to act, which chooses by page name between answering, holding, hanging up and
 * dialling. Whichever way the request ends, c.session_id is cleared after the reply.
 */
#include "web/call_control_pages.h"
#include "web/legacy_pages.h"
#include "calls/blind_transfer.h"
#include "calls/call_legs.h"
#include "calls/web_links.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "calls/call_records.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "config/strong_login.h"
#include "core/clock.h"
#include "core/format.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "net/ip_port.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "web/http_connections.h"
#include "web/web_auth.h"
#include "web/web_log.h"
#include "web/web_session.h"

namespace {

str variable(http_request& c, const char* name) {
    auto it = c.variables.find(str(name));
    return it == c.variables.end() ? str() : it->second;
}

// Tells a variable sent empty from one not sent, which variable() cannot: an empty "password"
// still counts as the one presented.
bool has_variable(http_request& c, const char* name) { return c.variables.count(str(name)) != 0; }

void reply_done(http_request& c, const str& page) {
    c.send_web_file(page, str(), 0, 0);
    c.session_id.clear();
}

void challenge(http_request& c) {
    str user = variable(c, "user");
    // The part behind "@" is passed on as the name for the challenge: "40@office" gives "office",
    // a plain "40" an empty name.
    int at = user.find('@');
    str host = ip_adr_to_text(c.tcp.socket.remote_adr().adr, true);
    c.send_auth_challenge(at < 0 ? str() : user.substr(at + 1), get_dos_score(host), false);
    c.session_id.clear();
}

struct call_request {
    int account = 0;
    str source, dest;
};

// The destination is normalised by the rules of the account's tenant before any check, so the
// token check and the dialling see the same number. Without a "source" the account's own name
// stands in.
call_request request_for(http_request& c, int account) {
    call_request r;
    r.account = account;
    int tenant = account_domain_id(account);
    r.dest = account_normalize_phone_number(tenant, variable(c, "dest"));
    r.source = variable(c, "source");
    if (r.source.empty()) r.source = account_name(account);
    return r;
}

void connect_call(const call_request& r) { click_to_dial_connect_call(new_call_id(), r.account, r.source, r.dest, str()); }

// The call object named by "callrefid" when the account has a leg in it: a
// client acts on its own account's calls only.
int own_call(http_request& c, int account, int& own_leg) {
    own_leg = 0;
    str reference = variable(c, "callrefid");
    int call = reference.empty() ? 0 : cobjs.find(cobj_col::call_id, reference);
    if (!call) return 0;
    int leg = cobjs.get(call, cobj_col::primary_leg);
    own_leg = leg ? cobj_leg_for_account(account, leg, false) : 0;
    // The primary leg is tried first; if it does not lead to the account, the call's active legs
    // are searched for one of that account.
    if (!own_leg) {
        for (int e : cobj_active_legs(call))
            if (legs.get(e, leg_col::account) == account) own_leg = e;
    }
    // The call comes back only together with a leg of the account, so callers can use own_leg
    // whenever the result is not 0.
    return own_leg ? call : 0;
}

bool token_valid(http_request& c, int account, const call_request& r) {
    str web_pass = account_setting(account, extensions::web_pass);
    // With an empty web password the token would consist only of values the request itself
    // carries, so such an account cannot use this method.
    if (web_pass.empty() || r.dest.empty()) return false;
    str time = variable(c, "time"), duration = variable(c, "duration");
    // The hash covers r.dest, the number after normalisation, so the sender must have hashed that
    // form.
    str expected = call_control_token(variable(c, "user"), web_pass, r.dest, time, duration);
    if (!constant_time_equal(expected, variable(c, "auth"))) return false;
    int64_t now = int64_t(usec_time::now().v / 1000000u);
    // With time 1000 and duration 60 the token holds up to second 1059 and is refused from 1060
    // on. Both values are part of the hash, so changing them in the request breaks the token.
    if (now >= int64_t(time.to_double()) + int64_t(duration.to_double())) return false;
    return account_has_strong_login(account);
}

str presented_credentials(http_request& c, const str& request) {
    str user = variable(c, "user");
    str authorization = c.headers.value(request, "Authorization");
    // The Authorization header goes before the variables, and "password" before "auth". Here
    // "auth" is base64 text of user and password; in the token method the same variable carries
    // the hash.
    if (authorization.empty()) {
        if (has_variable(c, "password")) return user + ":" + variable(c, "password");
        return base64_decode(variable(c, "auth"));
    }
    return basic_credentials_for_user(authorization, user);
}

bool credentials_accepted(http_request& c, int account, const str& request) {
    str presented = presented_credentials(c, request);
    str user = variable(c, "user");
    str web_pass = account_setting(account, extensions::web_pass);
    // The strong-login condition belongs to the web password alone. The account's password is
    // compared afterwards without it, and an empty stored password matches nothing in either case.
    if (!web_pass.empty() && constant_time_equal(presented, user + ":" + web_pass) &&
        account_has_strong_login(account))
        return true;
    str password = account_setting(account, extensions::password);
    return !password.empty() && constant_time_equal(presented, user + ":" + password);
}

void act(http_request& c, const str& page, const call_request& r) {
    int own_leg = 0;
    if (page == "answer_call.htm" || page == "holdresume_call.htm") {
        // Without a leg of the account in the named call nothing happens, and the caller still
        // sends the normal page.
        if (own_call(c, r.account, own_leg)) {
            // The remote talk and hold need the SIP call id of the account's own leg, not the
            // reference that named the call object.
            str call_id = legs.get(own_leg, leg_col::sip_call_id);
            if (page == "answer_call.htm") call_remote_talk(r.account, call_id);
            else call_remote_hold(r.account, call_id);
        }
    } else if (page == "hangup_call.htm") {
        int call = own_call(c, r.account, own_leg);
        if (call) {
            // Hangs up by the call object, not by own_leg, which serves here only as proof that
            // the account takes part.
            cobj_hangup(call, 486, str("Busy Here"), false);
        } else if (!variable(c, "callrefid").empty()) {
            LOG_WEB(log_webserver, 5, account_domain_id(r.account),
                    format_text("Hang-up of call %s refused: no leg of %s",
                                {format_arg_str(variable(c, "callrefid")), format_arg_str(account_name(r.account))}));
        }
    } else if (variable(c, "connect") == "true") {
        connect_call(r);
    } else {
        click_to_dial_call(new_call_id(), r.account, r.source, r.dest, str());
    }
}

}  // namespace

str call_control_token(const str& user, const str& web_pass, const str& dest, const str& time,
                       const str& duration) {
    // The order of the parts and the lack of separators are a contract with whoever builds the
    // token: any change here invalidates the tokens senders compute.
    return md5_hex(user + web_pass + dest + time + duration);
}

void call_control_request(http_request& c, const str& local_path, const str& request) {
    int q = local_path.find('?');
    str page = q < 0 ? local_path : local_path.left(q);
    // 1: a web session acts for its own account, or for one of a tenant it
    // may act for.
    if (c.has_session()) {
        web_session& s = c.get_session();
        int account = s.attribute(str("id")).to_int();
        // A session without an account id may name one through "user", but only in a tenant it has
        // access to.
        if (account == 0) {
            int named = account_find_by_address(variable(c, "user"));
            if (named > 0 && s.may_access_tenant(account_domain_id(named))) account = named;
        }
        if (account > 0) {
            call_request r = request_for(c, account);
            // A session without a destination is not refused; it goes on to the checks below like
            // a request without a session. With one, it connects a call whatever the page is
            // called.
            if (!r.dest.empty()) {
                connect_call(r);
                return reply_done(c, page);
            }
        }
    }
    // 2
    int account = account_find_by_address(variable(c, "user"));
    // An unknown user gets the same challenge as wrong credentials.
    if (account <= 0 || !account_is_extension(account)) return challenge(c);
    call_request r = request_for(c, account);
    // 4, 5
    bool token_method = variable(c, "extension") == "true";
    // "extension" set to "true" picks the token method for good: a token that fails is not tried
    // as credentials.
    bool accepted = token_method ? token_valid(c, account, r) : credentials_accepted(c, account, request);
    // Credentials without a destination are enough only for the three pages that act on an
    // existing call.
    bool acts = token_method || !r.dest.empty() || page == "answer_call.htm" || page == "hangup_call.htm" ||
                page == "holdresume_call.htm";
    if (!accepted || !acts) return challenge(c);
    // 3, once the caller has proven its right: a call for an account without
    // any registered device could only wait for the idle timer.
    if (account_call_registrations(account).empty()) {
        c.send_error_page(404, str("No registered device"), str("No registered device"), str());
        c.session_id.clear();
        return;
    }
    if (token_method) connect_call(r);
    else act(c, page, r);
    reply_done(c, page);
}
