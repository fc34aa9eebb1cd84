/*
 * Screens an offered inbound call and hands it to routing with a score, or answers it with an
 * error. Screening starts from the association of the call with its tenant, account and trunk,
 * settles the caller's privacy, works out the called and calling numbers, and then tries the
 * address book and the spam settings for trunk calls. A lookup provider may take the call over in
 * the middle; route_call_after_lookup rebuilds such a call from its serialised attributes and
 * routes it if its port is still waiting. The steps change the call in place, so routing sees the
 * rewritten privacy and caller headers. The counter behind anonymous numbers is the one piece of
 * mutable state kept here between calls.
 */
#include "calls/incoming_call_screening.h"
#include "calls/call_prompts.h"
#include "calls/inbound_call.h"
#include "calls/number_rewriting.h"
#include "calls/route_incoming_call.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table_column.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_ports.h"
#include "sip/incoming_call.h"
#include "sip/name_addr.h"
#include "sip/trunk_numbers.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

// Takes the trunk and the candidate user parts, and fills the called number and then the calling
// number through the last two arguments.
provider<void(int, const std::vector<str>&, str&, str&)> trunk_number_script("trunk_number_script",
                                                                            provider_need::optional);
// A true result means the provider has taken the call over, and the screening returns without
// routing it.
provider<bool(int, const str&, const str&, const str&, const str&, const str&, const str&, const str&)>
    caller_lookup_script("caller_lookup_script", provider_need::optional);

namespace {

// Process-wide, control thread only; not saved.
long anonymous_counter = 1;

str user_of(const name_addr& a) { return a.uri.get_user(); }
str user_of_header(const str& text) { return name_addr::from_text(text).uri.get_user(); }

// The format must hold a single placeholder, which receives the call id.
str port_text(const char* format, const incoming_call& call) {
    return format_text(format, {format_arg_str(call.call_id)});
}

// constinit makes these column handles constant-initialised, so they are usable whatever order
// other static objects are built in.
constinit const table_column trunk_anonymous(trunks::rows, trunks::anonymous), trunk_code(trunks::rows, trunks::code),
    trunk_spam(trunks::rows, trunks::spam), tenant_score_found(domains::rows, domains::score_found),
    tenant_score_not_found(domains::rows, domains::score_not_found), tenant_spamreject(domains::rows, domains::spamreject),
    book_type(adrbook::rows, adrbook::type), book_melody(adrbook::rows, adrbook::melody);

// The user part written into the header the caller was taken from.
void put_anonymous_number(incoming_call& call, const str& source, const str& number) {
    // The sources "from" and "extension", and an empty one, have no separate header and fall
    // through to the From user.
    str* field = source == "pai" ? &call.p_asserted_identity
                 : source == "ppi" ? &call.p_preferred_identity
                 : source == "rpi" ? &call.remote_party_id
                                   : nullptr;
    if (!field) {
        call.from.uri.set_user(number);
        return;
    }
    // These headers are kept as text, so the value is parsed, given its new user part and
    // serialised again.
    name_addr value = name_addr::from_text(*field);
    value.uri.set_user(number);
    *field = value.to_text_compact();
}

// Tests one lower-cased rule word against the part of the call that the current header name
// selects. An unknown header name matches nothing.
bool word_matches(const incoming_call& call, const str& header, const str& word) {
    // Before a header has been named, a call with privacy "id" matches whatever the word is;
    // otherwise the word is compared with the From user.
    if (header.empty()) return call.privacy == "id" || user_of(call.from) == word;
    if (header == "privacy") return call.privacy == word;
    if (header == "from") return user_of(call.from) == word;
    if (header == "to") return user_of(call.to) == word;
    if (header == "uri") return call.uri.get_user() == word;
    if (header == "contact") return user_of(call.contact) == word;
    if (header == "diversion") return user_of(call.diversion) == word;
    if (header == "p-asserted-identity") return user_of_header(call.p_asserted_identity) == word;
    if (header == "p-preferred-identity") return user_of_header(call.p_preferred_identity) == word;
    if (header == "remote-party-id") return user_of_header(call.remote_party_id) == word;
    return false;
}

// The port the call attributes name, while it still waits for the routing:
// the same dialog at that index, no final answer, no leg made for it.
bool lookup_port_waiting(const incoming_call& call) {
    // The id is checked to be an integer before it is converted to a port index.
    call_port* port = call.call_id.is_integer() ? call_port_find(call.call_id.to_int()) : nullptr;
    // An index alone does not identify a call, since the port may have gone on to another dialog;
    // comparing the SIP id catches that. A state code of 200 or more means a final answer has been
    // given.
    if (!port || port->call_id != call.sip_id || port->hangup_pending || port->state_code >= 200) return false;
    return legs.find(leg_col::port_key, call.call_id) == 0;
}

}  // namespace

// Continues a call from its serialised attributes once a lookup has an answer. Time has passed
// since the screening, so the port is checked first and a call that has ended or already has a leg
// is dropped with a log line.
void route_call_after_lookup(const str& attributes, const caller_lookup_result& found) {
    incoming_call call = incoming_call::from_json(attributes);
    if (!lookup_port_waiting(call)) {
        LOG_AT(log_app, 5, 0,
               format_text("Call %s ended before the lookup answered", {format_arg_str(call.call_id)}));
        return;
    }
    // Empty result fields leave the call's own values standing. The caller's name goes to
    // lookup_cnam and not into the From display name, while the called name replaces the one in
    // To.
    if (!found.from_display.empty()) call.lookup_cnam = found.from_display;
    if (!found.from_number.empty()) call.from.uri.set_user(found.from_number);
    if (!found.to_display.empty()) call.to.set_display_name(found.to_display);
    if (!found.to_number.empty()) call.to.uri.set_user(found.to_number);
    route_incoming_call(call, str(found.score), found.melody);
}

// The value given is the next one used: after a reset to 41 the pattern "XXXX" yields "0041", then
// "0042".
void anonymous_counter_reset(long value) { anonymous_counter = value; }

// Fills each X or x of the pattern with the counter digit at the same position, counted from the
// right end, and copies other characters. With the counter at 7, "+49XXX" pads to "000007" and
// gives "+49007". Digits that fall on literal characters or exceed the pattern's length are lost,
// so numbers repeat once the X positions run through. An empty pattern returns an empty string but
// still advances the counter.
str anonymous_number(const str& pattern) {
    int n = pattern.length();
    str digits = str(anonymous_counter++);
    str padded;
    for (int i = 0; i < n; i++) padded += '0';
    padded += digits;
    str d = padded.substr(padded.length() - n);
    str out;
    for (int i = 0; i < n; i++) {
        char c = char(pattern.at(i));
        out += (c == 'X' || c == 'x') ? char(d.at(i)) : c;
    }
    return out;
}

// Reads the rule as words separated by spaces, where a word in brackets selects the header for the
// words after it; one match is enough. For "[from] anonymous unknown [privacy] id", a From user of
// "unknown" matches, and so does privacy "id". An empty rule matches on privacy "id" alone.
bool trunk_anonymous_match(const incoming_call& call, const str& rule) {
    if (rule.empty()) return call.privacy == "id";
    str header;
    for (const str& raw : str_split(rule, ' ', -1)) {
        str word = raw.to_lower();
        if (word.empty()) continue;
        if (word.starts_with("[") && word.ends_with("]") && word.length() >= 2) {
            // "[]" sets the header back to empty, which returns to the matching used before a
            // header is named.
            header = word.substr(1, word.length() - 2);
            continue;
        }
        if (word_matches(call, header, word)) return true;
    }
    return false;
}

void incoming_call_from_port(const incoming_call& call) {
    // Screening rewrites privacy and caller headers, so it works on a copy and the port's call
    // stays as it was.
    incoming_call copy = call;
    screen_incoming_call(copy);
}

// Each path through here ends in one of three ways: an error answer, a call to
// route_incoming_call, or a handover to the lookup provider. The order matters, because the
// privacy and number steps prepare what the later checks and the routing use.
void screen_incoming_call(incoming_call& call) {
    inbound_association a = offered_call_association(call);
    if (a.tenant == 0) {
        LOG_LIMITED(log_general, 5, 0, ip_adr_to_text(call.source.adr, true),
                    port_text("Port %s: Received incoming call without trunk information and user has not been found",
                              call));
        answer_incoming_call(call, 404, str("Not Found"), str("no tenant for the call"));
        return;
    }
    int tenant = a.tenant, trunk = a.trunk;
    if (trunk == 0 && a.account && account_is_extension(a.account)) {
        // For a local extension, "mailbox" and "noreg" bar outbound calls altogether, while "app"
        // permits them only over a websocket.
        str euse = account_setting(a.account, extensions::euse);
        if (euse == "mailbox" || euse == "noreg" || (euse == "app" && !socket_is_websocket(call.socket))) {
            LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                               format_text("User %s is not allowed to place an outbound call",
                                           {format_arg_str(account_name(a.account))}));
            answer_incoming_call(call, 403, str("Forbidden"), str("the account may not place calls"));
            return;
        }
    }
    if (trunk) {
        // The trunk's rule has the last word on privacy, which is "id" or empty from here on. With
        // an empty rule, "id" stays and a value such as "user" is cleared. The match has to run
        // before the clearing because it reads the same field.
        if (trunk_anonymous_match(call, trunk_anonymous.of(trunk))) {
            LOG_AT_WITH_DOMAIN(log_general, 7, tenant, port_text("Port %s: Detected CLIP", call));
            call.privacy = str("id");
        } else if (!call.privacy.empty()) {
            LOG_AT_WITH_DOMAIN(log_general, 7, tenant, port_text("Port %s: Clear CLIP", call));
            call.privacy = str();
        }
    }
    str did, ani;
    if (!trunk_code.of(trunk).empty()) {
        // The script receives the users by position: request URI, To, From, P-Asserted-Identity,
        // P-Preferred-Identity, Remote-Party-ID.
        std::vector<str> users = {call.uri.get_user(),
                                  user_of(call.to),
                                  user_of(call.from),
                                  user_of_header(call.p_asserted_identity),
                                  user_of_header(call.p_preferred_identity),
                                  user_of_header(call.remote_party_id)};
        trunk_number_script(trunk, users, did, ani);
    }
    // Without the script's pair the called number is the To user's, needed
    // only when a SPAM provider is asked.
    bool did_from_script = !did.empty() && !ani.empty();
    // The caller's, the called and the trunk's destination numbers all come
    // into global form by the one plan.
    const trunk_number_plan plan = trunk_number_plan_of(trunk);
    // A script result counts only as a pair. If just one number was filled in, it is discarded, so
    // a script number is never combined with one taken from the headers.
    if (!did_from_script) {
        did = str();
        ani = trunk_number_to_global(plan, user_of(a.caller));
    }
    // Such a caller is routed with the score "anonymous" before the trunk section, so neither the
    // address book nor a spam provider is consulted. Without a configured pattern the caller's
    // headers stay unchanged.
    if (uri_user_not_account_or_number(tenant, user_of(a.caller))) {
        str pattern = setting_value(setting_rewrite_anonymous);
        if (!pattern.empty()) {
            str number = anonymous_number(pattern);
            LOG_AT(log_general, 5, 0,
                   format_text("Port %s: Reformat anonymous from %j to %j",
                               {format_arg_str(call.call_id), format_arg_str(user_of(a.caller)), format_arg_str(number)}));
            put_anonymous_number(call, a.caller_source, number);
        }
        route_incoming_call(call, str("anonymous"), str());
        return;
    }
    if (trunk) {
        screened_trunk_call screened;
        screened.tenant = tenant;
        screened.account = a.account;
        screened.trunk = trunk;
        screened.caller = a.caller;
        // The request URI is wrapped as a name_addr so that it can go through the same
        // normalisation as the other addresses.
        name_addr called = name_addr::from_uri(call.uri);
        // Each item pairs an input address with the field of the screened call that takes its
        // result. The count passed below must equal the number of items.
        const normalize_item numbers[] = {{&a.caller, &screened.rewritten_caller},
                                          {&call.to, &screened.rewritten_callee},
                                          {&call.diversion, &screened.rewritten_diversion},
                                          {&called, &screened.called}};
        normalize_call_addresses(tenant, trunk, numbers, 4);
        screened.destination = trunk_call_destination(trunk, plan, screened.called.uri, screened.rewritten_callee,
                                                      screened.rewritten_caller, screened.rewritten_diversion)
                                   .destination;
        const str& destination = screened.destination;
        // No destination means account 0, and the address book is then searched with the tenant
        // and no account.
        int destination_account = destination.empty() ? 0 : account_find_by_alias(tenant, destination);
        int entry = address_book_find_entry(tenant, destination_account, ani);
        if (entry) {
            str type = book_type.of(entry);
            str score;
            // An entry of type "black" or "white" is itself the score. For another type the
            // destination extension's score_found is used, then the tenant's, then "adrbook".
            if (type == "black" || type == "white") score = type;
            else {
                if (account_is_extension(destination_account)) score = account_setting(destination_account, extensions::score_found);
                if (score.empty()) score = tenant_score_found.of(tenant);
                if (score.empty()) score = str("adrbook");
            }
            LOG_AT_WITH_DOMAIN(log_trunk, 9, tenant, format_text("Address book match for %s", {format_arg_str(ani)}));
            route_incoming_call(call, score, book_melody.of(entry), &screened);
            return;
        }
        if (tenant_spamreject.of(tenant) == "true") {
            str spam_provider = setting_value(setting_spam_provider);
            if (spam_provider == "adrbook") {
                str score;
                if (account_is_extension(destination_account))
                    score = account_setting(destination_account, extensions::score_not_found);
                // The tenant's value is the last fallback here, so the score can reach routing
                // empty if neither setting is filled.
                if (score.empty()) score = tenant_score_not_found.of(tenant);
                LOG_AT_WITH_DOMAIN(log_trunk, 9, tenant,
                                   format_text("SPAM score for address book is %s", {format_arg_str(score)}));
                route_incoming_call(call, score, str(), &screened);
                return;
            }
            // A trunk opts out with the exact value "false"; an empty or other value leaves the
            // provider in use.
            if (!spam_provider.empty() && trunk_spam.of(trunk) != "false") {
                LOG_AT_WITH_DOMAIN(log_trunk, 9, tenant,
                                   format_text("Using SPAM provider %s", {format_arg_str(spam_provider)}));
                // The script's called number is kept if there was a pair; otherwise it is derived
                // now, as no earlier step needed it.
                if (!did_from_script) did = trunk_number_to_global(plan, user_of(call.to));
                sip_uri uri = call.uri;
                // The call is serialised after the privacy change above. A false result falls
                // through to ordinary routing with the score "0".
                if (caller_lookup_script(tenant, call.to_json(), spam_provider, uri.to_text(), call.from.display_name,
                                         ani, call.to.display_name, did))
                    return;
            }
        }
        route_incoming_call(call, str("0"), str(), &screened);
        return;
    }
    // Calls without a trunk arrive here with no address book or spam check, and no screened trunk
    // data is passed on.
    route_incoming_call(call, str("0"), str());
}
