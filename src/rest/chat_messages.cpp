#include "rest/chat_messages.h"
#include "calls/chat_history.h"
#include "calls/emergency_calls.h"
#include "calls/web_links.h"
#include "calls/call_legs.h"
#include "clients/recording_locations.h"
#include "clients/sms_hook.h"
#include "config/account_delete.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/domains.h"
#include "config/columns/fcmregs.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "features/messages/sms_inbound.h"
#include "features/messages/sms_numbers.h"
#include "media/media_event_handlers.h"
#include "rest/chat_index.h"
#include "sip/caller_id_rules.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/phone_number_forms.h"
#include "sip/uri.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/mime_parts.h"
#include "util/random.h"
#include <vector>

namespace {

const str token_alphabet("0123456789abcdefghijklmnopqrstuvwxyz");

str account_chat_address(int account) { return format_text("@%d", {format_arg_int(account)}); }

// The id of a "@%d" or "$%d" address; 0 for any other text.
int address_id(const str& address, char sign) {
    if (address.length() < 2 || address.data()[0] != sign) return 0;
    str digits = address.substr(1);
    return digits.is_digits() ? digits.to_int() : 0;
}

// The account of the partner when it belongs to the tenant.
int tenant_account(int tenant, const str& partner) {
    int id = address_id(partner, '@');
    return id > 0 && users::rows.exists(id) && account_domain_id(id) == tenant ? id : 0;
}

int tenant_policy(int tenant, const str& partner) {
    int id = address_id(partner, '$');
    return id > 0 && smspolicy::rows.exists(id) && smspolicy::rows.get(id, smspolicy::domain) == str(tenant) ? id : 0;
}

str part_header(const str& headers, const char* name) {
    int start = 0;
    while (start < headers.length()) {
        int end = headers.find(str("\n"), start);
        if (end < 0) end = headers.length();
        str line = headers.substr(start, end - start).trim(str("\r"));
        int colon = line.find(':');
        if (colon > 0 && line.substr(0, colon).trim(str(" \t")).equals_nocase(name))
            return line.substr(colon + 1).trim(str(" \t\r\n"));
        start = end + 1;
    }
    return str();
}

str boundary_of(const str& content_type) {
    int semi = content_type.find(';');
    if (semi < 0) return str();
    str rest = content_type.substr(semi + 1);
    str boundary;
    int start = 0;
    while (start <= rest.length()) {
        int end = rest.find(str(";"), start);
        if (end < 0) end = rest.length();
        str item = rest.substr(start, end - start);
        int eq = item.find('=');
        if (eq > 0 && item.substr(0, eq).trim(str(" \t\r\n")).equals_nocase("boundary"))
            boundary = item.substr(eq + 1).trim(str(" \t\r\n")).trim('"');
        start = end + 1;
    }
    return boundary;
}

struct chat_body {
    str json;
    str content_type;
    str content;
    str token;
};

// False for a body type the chat does not take.
bool read_body(int tenant, const str& content_type, const str& body, chat_body& out) {
    int semi = content_type.find(';');
    str main = (semi < 0 ? content_type : content_type.substr(0, semi)).to_lower().trim(str(" \t\r\n"));
    if (main == "application/json") {
        out.json = body;
        return true;
    }
    if (main != "multipart/related") {
        LOG_AT(log_webserver, 4, tenant, format_text("Cannot send chat with Content-Type %s", {format_arg_str(main)}));
        return false;
    }
    for (const str& part : mime_split_parts(body, boundary_of(content_type))) {
        if (part.trim(str(" \t\r\n")).empty()) continue;
        int split = part.find(str("\r\n\r\n"));
        int skip = 4;
        int lf = part.find(str("\n\n"));
        if (split < 0 || (lf >= 0 && lf < split)) split = lf, skip = 2;
        if (part.starts_with("\r\n")) split = 0, skip = 2;
        else if (part.starts_with("\n")) split = 0, skip = 1;
        str headers = split < 0 ? part : part.substr(0, split);
        str content = split < 0 ? str() : part.substr(split + skip);
        // The line break before the next delimiter belongs to the delimiter.
        if (content.ends_with("\r\n")) content = content.substr(0, content.length() - 2);
        else if (content.ends_with("\n")) content = content.substr(0, content.length() - 1);
        str type = part_header(headers, "content-type");
        int type_semi = type.find(';');
        if ((type_semi < 0 ? type : type.substr(0, type_semi)).trim(str(" \t")) == "application/json") {
            out.json = content;
            continue;
        }
        out.content_type = chat_clean_content_type(type);
        out.token = random_string_from_alphabet(16, token_alphabet);
        out.content = part_header(headers, "content-transfer-encoding") == "base64" ? base64_decode(content) : content;
    }
    return true;
}

// The newest conversation the extension sees with the partner; 0 when none.
int newest_history(int extension, const str& partner) {
    int found = 0;
    for (int row : chist::rows.find_all(chist::l, str(extension), chist::n, partner)) found = row;
    return found;
}

void stamp_history(int tenant, int history, int64_t date, bool unread) {
    chat_index_move_run(tenant, history, chist::rows.get(history, chist::s).to_long(), date);
    chist::rows.set(history, chist::s, str(long(date)), false);
    chist::rows.set(history, chist::r, str(unread ? "true" : "false"), true);
}

int new_chat_row(int history, const char* direction, const str& json, const chat_body& b) {
    int row = chat::rows.new_row(false);
    chat::rows.set(row, chat::r, str(history), false);
    chat::rows.set(row, chat::i, str(direction), false);
    chat::rows.set(row, chat::c, b.content_type, false);
    chat::rows.set(row, chat::t, b.content, false);
    chat::rows.set(row, chat::p, b.token, false);
    chat::rows.set(row, chat::m, json, true);
    return row;
}

str chat_url(int account, int tenant, int row) {
    return format_text("/rest/user/%r@%r/chat?id=%d", {format_arg_str(account_name(account)),
                                                       format_arg_str(domain_name(tenant)), format_arg_int(row)});
}

void deliver_to_extension(int tenant, int sender, int recipient, const json_value& message, const chat_body& b,
                          int64_t date) {
    str sender_address = account_chat_address(sender);
    int history = newest_history(recipient, sender_address);
    if (!history)
        history = chat_history_create(tenant, recipient, recipient, str(), sender_address,
                                      account_chat_address(recipient), true);
    if (!history) return;
    stamp_history(tenant, history, date, true);
    notify_chat_count(tenant, recipient);
    int row = new_chat_row(history, "in", json_value::to_text(message), b);
    chat_history_trim(history);
    str text = message.get_string(str("text"));
    activity_feed_add(tenant, recipient, str("chat"), sender_address,
                      format_text("{\"from\":%j,\"to\":%j,\"text\":%j}",
                                  {format_arg_str(chat_peer_address(tenant, recipient, sender_address)),
                                   format_arg_str(chat_peer_address(tenant, recipient, account_chat_address(recipient))),
                                   format_arg_str(text)}));
    int_set tokens = fcmregs::rows.find_all(fcmregs::user, str(recipient));
    str event;
    if (!b.content_type.empty() && !b.content.empty())
        event = format_text(
            "{\"action\":\"chat\",\"id\":%d,\"dest\":%j,\"text\":%j,\"date\":%s,\"content-type\":%j,\"url\":%j}",
            {format_arg_int(row), format_arg_str(account_name(sender)), format_arg_str(text),
             format_arg_str(str(long(date))), format_arg_str(b.content_type),
             format_arg_str(chat_url(recipient, tenant, row))});
    else
        event = format_text("{\"action\":\"chat\",\"id\":%d,\"dest\":%j,\"text\":%j,\"date\":%s}",
                            {format_arg_int(row), format_arg_str(account_name(sender)), format_arg_str(text),
                             format_arg_str(str(long(date)))});
    chat_websocket_broadcast(recipient, event, &tokens);
    if (tokens.empty() || !group_permission(tenant, recipient, str("app"))) return;
    for (int t : tokens)
        push_chat_notification(fcmregs::rows.get(t, fcmregs::token), text, account_name(sender),
                               account_display_name(sender));
}

void send_to_policy(int tenant, int sender, int policy, int row, json_value& message, const chat_body& b) {
    str ani = smspolicy::rows.get(policy, smspolicy::ani);
    str policy_name = smspolicy::rows.get(policy, smspolicy::name);
    int number = ani.empty() ? 0 : smsnumber::rows.find(smsnumber::domain, str(tenant), smsnumber::number, ani);
    if (!number && !ani.empty()) number = smsnumber::rows.find(smsnumber::global, str("true"), smsnumber::number, ani);
    if (!number || !sms_number_allows_user(number, tenant, sender)) {
        LOG_AT(log_webserver, 3, tenant,
               format_text("Could not locate number %s for SMS policy %s",
                           {format_arg_str(ani), format_arg_str(policy_name)}));
        return;
    }
    bool opt_in = smspolicy::rows.get(policy, smspolicy::opting) == "in";
    str json_text = json_value::to_text(message);
    json_value recipients = json_value::from_text(str("[]"));
    int sent = 0;
    for (int s : smsopting::rows.find_all(smsopting::p, str(policy))) {
        str status = smsopting::rows.get(s, smsopting::s);
        if (status == "out" || (opt_in && status != "in")) continue;
        str to = smsopting::rows.get(s, smsopting::r), name = smsopting::rows.get(s, smsopting::n);
        chat_send_sms(tenant, row, ani, to, name, json_text, b.content_type, b.token, b.content);
        json_value item = json_value::from_text(str("{}"));
        item.set_string(str("number"), to);
        item.set_string(str("name"), name);
        recipients.append_item(item);
        sent++;
    }
    message.set_member(str("recipients"), recipients);
    chat::rows.set(row, chat::m, json_value::to_text(message), true);
    LOG_AT(log_webserver, 6, tenant,
           format_text("Sending %d messages on policy %s", {format_arg_int(sent), format_arg_str(policy_name)}));
}

}  // namespace

str chat_clean_content_type(const str& type) {
    str out;
    for (int i = 0; i < type.length(); i++) {
        unsigned char c = (unsigned char)type.data()[i];
        if (c >= 0x20 && c != 0x7F) out += char(c);
    }
    return out;
}

int chat_send_message(int tenant, int account, const str& name, const str& partner, const str& content_type,
                      const str& body) {
    chat_body b;
    if (!read_body(tenant, content_type, body, b)) return 0;
    json_value message = json_value::from_text(b.json);
    bool is_text = message.get_string(str("type")) == "text";
    int64_t date = message.has_number(str("date")) ? message.get_int64(str("date")) : 0;

    int peer = tenant_account(tenant, partner);
    int policy = tenant_policy(tenant, partner);
    bool account_partner = address_id(partner, '@') > 0;
    bool policy_partner = address_id(partner, '$') > 0;
    str local, display;
    if (account_partner) {
        local = account_chat_address(account);
        display = account_name(peer);
    } else if (policy_partner) {
        if (policy) {
            local = account_chat_address(account);
            display = smspolicy::rows.get(policy, smspolicy::number);
        }
    } else {
        display = partner;
    }
    int history = newest_history(account, partner);
    if (!history) {
        if (!account_partner && !policy_partner) local = sms_interactive_ani(tenant, account);
        history = chat_history_create(tenant, account, account, name, partner, local, true);
        if (!history) return 0;
    } else if (!account_partner) {
        if (!policy_partner) {
            str e = chist::rows.get(history, chist::e);
            if (sms_ani_allowed(tenant, account, e)) local = e;
            else {
                local = sms_interactive_ani(tenant, account);
                chist::rows.set(history, chist::e, local, false);
            }
        }
        if (account_is_extension(account)) chist::rows.set(history, chist::l, str(account), false);
    }
    stamp_history(tenant, history, date, false);
    notify_chat_count(tenant, account);
    int row = new_chat_row(history, "out", b.json, b);
    chat_history_trim(history);
    chat_record_message(tenant, history, row);
    str text = message.get_string(str("text"));
    account_websocket_send(account, format_text("{\"action\":\"chat\",\"dest\":%j,\"text\":%j,\"date\":%s}",
                                                {format_arg_str(display), format_arg_str(text),
                                                 format_arg_str(str(long(date)))}));
    if (!is_text) return row;

    if (peer && account_is_extension(peer)) {
        deliver_to_extension(tenant, account, peer, message, b, date);
        return row;
    }
    if (peer && account_is_hoot(peer) && account_is_extension(account)) {
        str group = account_name(peer);
        if (group_permission_for(tenant, account, peer, str("page")) && !text.empty()) {
            str reference = format_text("$s/%s/%s", {format_arg_str(account_web_language(account)),
                                                      format_arg_str(base64_encode(text, 32768))});
            hoot_play_request(account, tenant, group, reference, page_urgency::normal, page_requester::user);
            return row;
        }
        if (text.empty()) LOG_AT(log_app, 5, tenant, format_text("No text to page %s", {format_arg_str(group)}));
        else LOG_AT(log_app, 4, tenant, format_text("No permission to page %s", {format_arg_str(group)}));
    } else if (account_partner && !peer) {
        // An account of another tenant (or none): stored, never delivered.
        return row;
    }
    if (policy_partner) {
        if (policy) send_to_policy(tenant, account, policy, row, message, b);
        return row;
    }
    if (!local.empty()) {
        chat_send_sms(tenant, row, local, partner, name, b.json, b.content_type, b.token, b.content);
        return row;
    }
    LOG_AT(log_webserver, 4, tenant, format_text("No local number for chat with %s", {format_arg_str(partner)}));
    chat::rows.delete_row(row);
    return 0;
}

void chat_history_trim(int history) {
    int limit = setting_value(setting_chat_history_length).to_int();
    std::vector<int> rows;
    for (int r : chat::rows.find_all(chat::r, str(history))) rows.push_back(r);
    int excess = int(rows.size()) - (limit < 0 ? 0 : limit);
    for (int i = 0; i < excess; i++) chat::rows.delete_row(rows[size_t(i)]);
}

str chat_attachment_url(int tenant, int row, const str& content_type, const str& token) {
    str prefix = setting_value(setting_sms_recv_prefix), base = setting_value(setting_sms_recv_address);
    if (tenant != 0 && domain_sms_mode(tenant) == "domain") {
        for (int n : smsnumber::rows.find_all(smsnumber::domain, str(tenant))) {
            str p = smsnumber::rows.get(n, smsnumber::prefix);
            if (p.empty()) continue;
            prefix = p;
            str scheme, host, port;
            web_link_address(tenant, scheme, host, port);
            base = port.empty() ? format_text("%s://%s", {format_arg_str(scheme), format_arg_str(host)})
                                : format_text("%s://%s:%s", {format_arg_str(scheme), format_arg_str(host),
                                                             format_arg_str(port)});
            break;
        }
    }
    const char* extension = content_type == "image/png" ? "png" : content_type == "application/pdf" ? "pdf" : "jpg";
    return format_text("%s/%s/%d/%s.%s", {format_arg_str(base), format_arg_str(prefix), format_arg_int(row),
                                          format_arg_str(token), format_arg_str(str(extension))});
}

bool chat_record_request(int tenant, int history, int row, sip_message& out) {
    str location = recording_location_for_domain(tenant, setting_record_location);
    int colon = location.find(':');
    str scheme = colon < 0 ? str() : location.substr(0, colon);
    if (location.empty() || (scheme != "sip" && scheme != "sips")) return false;
    if (domains::rows.get(tenant, domains::rec_chat) != "true") return false;
    str local = chist::rows.get(history, chist::e), remote = chist::rows.get(history, chist::n);
    for (str* side : {&local, &remote}) {
        int id = address_id(*side, '@');
        if (!id) continue;
        if (group_permission(tenant, id, str("privacy"))) return false;
        *side = account_name(id);
    }
    json_value message = json_value::from_text(chat::rows.get(row, chat::m));
    str c = chat::rows.get(row, chat::c);
    str json = format_text("{\"direction\":%j", {format_arg_str(chat::rows.get(row, chat::i))});
    if (!c.empty())
        json += format_text(",\"content-type\":%j,\"url\":%j",
                            {format_arg_str(c), format_arg_str(chat_attachment_url(tenant, row, c, chat::rows.get(row, chat::p)))});
    json += format_text(",\"message-type\":%j", {format_arg_str(message.get_string(str("type")))});
    if (message.has_string(str("text")))
        json += format_text(",\"message-text\":%j", {format_arg_str(message.get_string(str("text")))});
    if (message.has_string(str("filename")))
        json += format_text(",\"message-filename\":%j", {format_arg_str(message.get_string(str("filename")))});
    if (message.has_number(str("date")))
        json += format_text(",\"message-date\":%s", {format_arg_str(str(long(message.get_int64(str("date")))))});
    str tenant_name = domain_name(tenant);
    json += format_text(",\"domain\":%j,\"account\":%j,\"local\":%j,\"remote\":%j}",
                        {format_arg_str(tenant_name), format_arg_str(account_name(chist::rows.get(history, chist::u).to_int())),
                         format_arg_str(local), format_arg_str(remote)});
    name_addr from, to;
    from.uri = sip_uri::from_parts(str("sip"), local, tenant_name, str());
    from.set_tag(random_string_from_alphabet(10, token_alphabet));
    to.uri = sip_uri::from_parts(str("sip"), remote, tenant_name, str());
    out = sip_message::make_request(str("MESSAGE"), from, to, new_call_id(), str("MESSAGE"));
    out.cseq = uint32_t(random_in_range(1, 65536));
    out.request_uri = sip_uri::from_text(location);
    out.log_domain = tenant;
    out.content_type = str("application/x-quilm-chat-message");
    out.body_parts.push_back(sip_body_part(json, out.content_type));
    return true;
}

void chat_record_message(int tenant, int history, int row) {
    sip_message request;
    if (chat_record_request(tenant, history, row, request)) send_packet(std::move(request));
}

void chat_send_sms(int tenant, int row, const str& from, const str& partner, const str& name, const str& json,
                   const str& content_type, const str& token, const str& content) {
    json_value message = json_value::from_text(json);
    str text = message.get_string(str("text"));
    str to = phone_number_forms::domain_global_number(tenant, partner);
    if (!content_type.empty()) {
        js_send_mms(tenant, from, name, to, text, content_type, content,
                    chat_attachment_url(tenant, row, content_type, token), message.get_string(str("filename")));
        return;
    }
    js_send_sms(tenant, from, name, to, text);
}

void chat_message_deliver(int tenant, int account, const str& sender_name, const str& sender_number,
                          const str& content_type, const str& body) {
    chat_send_message(tenant, account, sender_name, sender_number, content_type, body);
}
