/*
 * Takes an inbound SMS or MMS, finds the account that owns the conversation and files the text
 * there. receive asks conversation_owner first, then branches: an extension gets the entry
 * directly, a queue passes it to an online agent or falls back to e-mail, and anything else is
 * only logged. chat_add_inbound_entry does the filing in a fixed order: conversation row, chat
 * row, WebSocket event, push. Only SMS have their surrogate pairs joined and the keyword policy
 * applied.
 */
#include "features/messages/sms_inbound.h"
#include "calls/chat_history.h"
#include "calls/number_rewriting.h"
#include "config/account_delete.h"
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/fcmregs.h"
#include "config/columns/smsnumber.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/account_settings.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "features/email_notifications.h"
#include "features/messages/sms_policy.h"
#include "features/queues/queue_agents.h"
#include "sip/address_texts.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include <vector>

provider<void(int, int, int64_t)> chat_index_add("chat_index_add", provider_need::required);
provider<void(int, int, int64_t, int64_t)> chat_index_move("chat_index_move", provider_need::required);
provider<bool(int, const str&, int_set*)> chat_websocket_broadcast("chat_websocket_broadcast",
                                                                   provider_need::required);
provider<bool(int)> chat_websocket_open("chat_websocket_open", provider_need::required);
provider<void(const str&, const str&, const str&, const str&)> push_chat_notification("push_chat_notification",
                                                                                      provider_need::required);

namespace {

void app_log_line(int level, const str& text) { LOG_AT(log_app, level, 0, text); }

enum class inbound_kind { sms, mms };

// The owner of the conversation, the agent it last went to; -1 refused.
int conversation_owner(int tenant, const str& from, const str& to, int& agent) {
    agent = 0;
    // An existing conversation decides before the number's settings do, so replies stay with the
    // same owner after the number's destination has changed.
    int row = chist::rows.find(chist::n, from, chist::e, to);
    int owner = 0;
    if (row) {
        owner = chist::rows.get(row, chist::u).to_int();
        agent = chist::rows.get(row, chist::l).to_int();
    }
    if (!row || owner == 0) owner = sms_destination_account(tenant, to);
    return owner;
}

// The agent of the queue that takes the entry: the remembered one while
// online, else the online agent with the lowest id; 0 when none is online.
int queue_agent(int queue, int remembered) {
    int qt = account_domain_id(queue);
    int_set agents = acd_parse_agent_list(qt, queue, account_setting(queue, acds::all_agents), false);
    // The remembered agent must still be in the queue's list; one who has left it is passed over
    // even while online.
    if (remembered && agents.contains(remembered) && chat_websocket_open(remembered)) return remembered;
    for (int a : agents)
        if (chat_websocket_open(a)) return a;
    return 0;
}

void receive(inbound_kind kind, int tenant, int policy, const str& from, const str& to, const str& name,
             const str& text, const str& content_type, const str& content) {
    bool sms = kind == inbound_kind::sms;
    // Only the filed, mailed and logged text is joined; the policy below gets the text as it came
    // in.
    str body = sms ? join_utf16_surrogates(text) : text;
    if (log_enabled(log_app, 8))
        app_log_line(8, format_text(sms ? "Receive SMS from %s to %s with text content %s"
                                      : "Receive MMS from %s to %s with text content %s",
                                  {format_arg_str(from), format_arg_str(to), format_arg_str(body)}));
    int agent = 0;
    int owner = conversation_owner(tenant, from, to, agent);
    // Must come before the checks below, which take a non-zero owner for an account id.
    if (owner < 0) {
        LOG_AT(log_app, 3, 0, format_text("SMS to %s refused: number of another tenant", {format_arg_str(to)}));
        return;
    }
    if (owner && account_is_extension(owner)) {
        chat_add_inbound_entry(owner, owner, from, to, body, content_type, content);
        if (sms) sms_policy_apply(tenant, policy, from, to, name, text);
        return;
    }
    if (owner && account_is_acd(owner)) {
        // Without an online agent no chat entry is made and the queue is notified by e-mail
        // instead, with an empty body for an MMS. The policy is applied to an SMS in both cases.
        int handler = queue_agent(owner, agent);
        if (handler) chat_add_inbound_entry(owner, handler, from, to, body, content_type, content);
        else notify_sms_by_email(owner, owner, from, to, sms ? body : str());
        // The queue's own tenant is used here, since a global number can lead to a queue outside
        // the hook's tenant.
        if (sms) sms_policy_apply(account_domain_id(owner), policy, from, to, name, text);
        return;
    }
    // Reached with owner 0 or with an account that is neither an extension nor a queue; the policy
    // is not run here.
    if (log_enabled(log_app, 3))
        app_log_line(3, format_text(sms ? "SMS from %s to %s could not be delivered to an account"
                                      : "MMS from %s to %s could not be delivered to an account",
                                  {format_arg_str(from), format_arg_str(to)}));
}

}  // namespace

void sms_receive(int tenant, int policy, const str& from, const str& to, const str& name, const str& text) {
    receive(inbound_kind::sms, tenant, policy, from, to, name, text, str(), str());
}

// Policy 0 is only a filler, as receive looks at neither policy nor name for an MMS.
void mms_receive(int tenant, const str& from, const str& to, const str& name, const str& text,
                 const str& content_type, const str& content) {
    receive(inbound_kind::mms, tenant, 0, from, to, name, text, content_type, content);
}

// Tries the number's own row first, then the users' sani. Example: the row belongs to tenant 5 and
// is not global. A hook of tenant 3 gets -1, while a hook of tenant 5 or 0 gets the account that
// the destination names in tenant 5.
int sms_destination_account(int tenant, const str& number) {
    int row = smsnumber::rows.find(smsnumber::number, number);
    if (row) {
        int owner_tenant = smsnumber::rows.get(row, smsnumber::domain).to_int();
        bool global = smsnumber::rows.get(row, smsnumber::global) == "true";
        // The hook names its tenant: a number of another tenant would file the
        // text there and answer from that tenant's number at its cost.
        if (tenant > 0 && owner_tenant != tenant && !global) return -1;
        str destination = smsnumber::rows.get(row, smsnumber::destination);
        int account = account_find_by_alias(owner_tenant, destination);
        if (account) return account;
        // Only a global number may be resolved outside the tenant that owns it, and only after
        // that tenant knew no such alias.
        if (global) {
            account = account_alias_lookup_any_domain(destination).account;
            if (account) return account;
        }
    }
    // Also reached when a row exists but its destination names no account. The search is limited
    // to the hook's tenant.
    int user = users::rows.find(users::domain, str(tenant), users::sani, number);
    if (user) {
        LOG_AT_WITH_DOMAIN(log_general, 7, tenant,
                           format_text("No SMS number found for %s, using user %s with matching SMS ANI instead",
                                       {format_arg_str(number), format_arg_str(account_name(user))}));
        return user;
    }
    LOG_AT_WITH_DOMAIN(log_general, 7, tenant,
                       format_text("No destination account found for SMS to %s", {format_arg_str(number)}));
    return 0;
}

// A party such as "@17" means account id 17 and takes that account's name and display name.
// Everything else is a number, named by the address book or, failing that, by its display form in
// the tenant.
str chat_peer_address(int tenant, int account, const str& party) {
    name_addr a;
    str user, display;
    if (party.starts_with("@")) {
        int id = party.substr(1).to_int();
        user = account_name(id);
        display = account_display_name(id);
    } else {
        user = party;
        display = address_book_lookup(tenant, account, party);
        if (display.empty()) display = domain_display_number(tenant, party);
    }
    a.uri = sip_uri::from_parts(str("sip"), user, domain_name(tenant), str());
    a.display_name = display;
    return a.to_text_compact();
}

// Works on code points: a high surrogate directly followed by a low one is merged, and a lone one
// is passed on as it is. Example: for D83D DE00, 03D shifted left by 10 is F400, combined with 200
// it is F600, and adding 10000 gives 1F600.
str join_utf16_surrogates(const str& text) {
    std::vector<int> cps;
    utf8_to_codepoints(text, cps);
    str out;
    for (size_t i = 0; i < cps.size(); i++) {
        uint32_t c = uint32_t(cps[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < cps.size() && uint32_t(cps[i + 1]) >= 0xDC00 &&
            uint32_t(cps[i + 1]) <= 0xDFFF) {
            out += utf8_encode_codepoint(0x10000 + (((c & 0x3FF) << 10) | (uint32_t(cps[i + 1]) & 0x3FF)));
            i++;
            continue;
        }
        out += utf8_encode_codepoint(c);
    }
    return out;
}

// account owns the conversation and handler is the one who takes the entry: the same id for an
// extension, the queue and its agent for a queue.
void chat_add_inbound_entry(int account, int handler, const str& outside, const str& local, const str& text,
                            const str& content_type, const str& content) {
    int tenant = account_domain_id(account);
    usec_time wall = usec_time::now();
    // Milliseconds from a microsecond clock: 1700000000123456 gives 1700000000000 plus 123456 /
    // 1000 = 123, so 1700000000123.
    int64_t now = int64_t(wall.seconds()) * 1000 + int64_t(wall.value() % 1000000 / 1000);
    str entry = format_text("{\"type\":\"text\",\"text\":%j,\"date\":%s}",
                            {format_arg_str(text), format_arg_str(str(long(now)))});
    int row = chist::rows.find(chist::n, outside, chist::e, local, chist::d, str(tenant));
    // Storing the handler lets queue_agent prefer the same agent for the next message.
    if (row) chist::rows.set(row, chist::l, str(handler), false);
    else row = chat_history_create(tenant, account, handler, str(), outside, local, true);
    str now_text = str(long(now));
    if (row) {
        // Has to run before the new stamp is stored, because the index needs the old time and it
        // is read from the row here.
        chat_index_move(tenant, row, chist::rows.get(row, chist::s).to_long(), now);
        chist::rows.set(row, chist::s, now_text, false);
        chist::rows.set(row, chist::r, str("true"), true);
    }
    if (log_enabled(log_app, 9) || (tenant > 0 && log_enabled_for_domain(log_app, 9, tenant))) {
        str line = format_text("Add new chat entry for %s to %s (user=%s, agent=%s)",
                               {format_arg_str(outside), format_arg_str(local), format_arg_str(account_name(account)),
                                format_arg_str(account_name(handler))});
        if (log_enabled(log_app, 9)) log_message(log_app, 9, tenant, line, entry);
        if (tenant > 0 && log_enabled_for_domain(log_app, 9, tenant)) log_message_for_domain(log_app, 9, tenant, line, entry);
    }
    int chat_row = chat::rows.new_row(false);
    chat::rows.set(chat_row, chat::r, str(row), false);
    chat::rows.set(chat_row, chat::i, str("in"), false);
    chat::rows.set(chat_row, chat::c, content_type, false);
    chat::rows.set(chat_row, chat::t, content, false);
    chat::rows.set(chat_row, chat::m, entry, true);
    // Queues get neither the feed entry nor the count notice. An MMS without text is left out of
    // the feed but still triggers the count notice.
    if (account_is_extension(account)) {
        if (!text.empty()) {
            str data = format_text("{\"from\":%j,\"to\":%j,\"text\":%j}",
                                   {format_arg_str(chat_peer_address(tenant, account, outside)),
                                    format_arg_str(chat_peer_address(tenant, account, local)), format_arg_str(text)});
            activity_feed_add(tenant, account, str("chat"), outside, data);
        }
        notify_chat_count(tenant, account);
    }
    // Only an entry with content gets a link; the link carries the chat row's id, so the row must
    // exist by now.
    str url;
    if (!content_type.empty())
        url = format_text("/rest/user/%r@%r/chat?id=%d", {format_arg_str(account_name(account)),
                                                           format_arg_str(domain_name(tenant)), format_arg_int(chat_row)});
    str event = format_text(
        "{\"action\":\"chat\",\"id\":%d,\"dest\":%j,\"text\":%j,\"date\":%s,\"content-type\":%j,\"url\":%j}",
        {format_arg_int(chat_row), format_arg_str(outside), format_arg_str(text), format_arg_str(now_text),
         format_arg_str(content_type), format_arg_str(url)});
    int_set tokens = fcmregs::rows.find_all(fcmregs::user, str(account));
    // Must come before the push: it takes the rows of connected apps out of tokens, so only the
    // others are notified through push.
    chat_websocket_broadcast(account, event, &tokens);
    if (tokens.empty() || !group_permission(tenant, account, str("app"))) return;
    str title = phone_number_forms::domain_local_number(tenant, outside);
    for (int t : tokens) push_chat_notification(fcmregs::rows.get(t, fcmregs::token), text, title, title);
}

