#include "rest/mailbox_messages.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_delete.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "features/messages/mailbox_groups.h"
#include "features/voicemail/message_move.h"
#include "features/voicemail/mwi_notify.h"
#include "features/voicemail/voicemail_email.h"
#include "features/voicemail/voicemail_messages.h"
#include "media/media_files.h"
#include "media/wav_file.h"
#include "rest/audio_range_replies.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "sip/address_texts.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/text.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_log.h"
#include <algorithm>
#include <vector>

namespace {

bool owned_by(int message, int account) {
    return message > 0 && messages::rows.exists(message) && messages::rows.get(message, messages::user) == str(account);
}

// The message with its copies (rows of the same Call-ID in any mailbox), ascending.
std::vector<int> message_and_copies(int message) {
    std::vector<int> rows{message};
    str call_id = messages::rows.get(message, messages::callid);
    if (!call_id.empty())
        for (int row : messages::rows.find_all(messages::callid, call_id))
            if (row != message) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    return rows;
}

void delete_with_owner_update(int row) {
    int owner = messages::rows.get(row, messages::user).to_int();
    voicemail_message_delete(row);
    mwi_update_state(owner);
}

void unsupported_message(rest_reply& reply, int tenant) {
    LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for mailbox message retrieval")));
    reply.refuse(404, "unsupported", str());
}

// A file named by a cell is read only when the name stays below the root.
str allowed_file(int message) {
    str file = messages::rows.get(message, messages::filename);
    return media_path_allowed(file) ? file : str();
}

void send_message_file(http_request& c, rest_reply& reply, int tenant, int message) {
    str file = allowed_file(message);
    if (messages::rows.get(message, messages::type) == "fax") {
        reply.send(200, str("Ok"), str("application/pdf"), file.empty() ? str() : load_file(file, true));
        return;
    }
    if (!file.empty() && send_audio_range_reply(c, file)) return;
    wav_file& reader = c.wav_reader();
    if (!file.empty()) reader.open(file);
    else reader.close();
    if (!reader.is_open()) return unsupported_message(reply, tenant);
    c.send_wav_header();
}

str uri_user_local(int tenant, const str& address) {
    str user = name_addr::from_text(address).uri.get_user();
    if (user.empty()) return user;
    return phone_number_forms::domain_local_number(tenant, user);
}

str display_of(const str& address) { return name_addr::from_text(address).get_display_name(); }

str short_record_json(int tenant, int message) {
    str from = messages::rows.get(message, messages::from);
    return format_text("%j:{\"start\":%j,\"from\":%j,\"cnam\":%j,\"ani\":%j,\"duration\":%j,\"isnew\":%j,\"file\":%s,"
                       "\"attribute\":%j,\"type\":%j,\"text\":%j,\"mailbox\":%j}",
                       {format_arg_str(str(message)), format_arg_str(messages::rows.get(message, messages::start)),
                        format_arg_str(from), format_arg_str(display_of(from)),
                        format_arg_str(uri_user_local(tenant, from)), format_arg_str(messages::rows.get(message, messages::duration)),
                        format_arg_str(messages::rows.get(message, messages::new_)),
                        format_arg_cstr(messages::rows.get(message, messages::filename).empty() ? "false" : "true"),
                        format_arg_str(messages::rows.get(message, messages::urgent)), format_arg_str(messages::rows.get(message, messages::type)),
                        format_arg_str(messages::rows.get(message, messages::text)),
                        format_arg_str(account_name(messages::rows.get(message, messages::user).to_int()))});
}

}  // namespace

str message_link_signature(const str& address, const str& app_pass, const str& id, const str& expiry) {
    str text = format_text("%s:%s:%s:%s",
                           {format_arg_str(address), format_arg_str(app_pass), format_arg_str(id), format_arg_str(expiry)});
    return hex_encode(sha256_digest(text), false);
}

uint64_t message_link_expiry_us(const str& expiry) {
    std::vector<str> parts = str_split(expiry, '.', -1);
    if (parts.size() != 2 || !parts[0].is_digits() || !parts[1].is_digits() || parts[0].empty()) return 0;
    int64_t seconds = parts[0].to_long(), fraction = parts[1].to_long();
    if (seconds < 0 || fraction < 0) return 0;
    uint64_t fraction_us = parts[1].length() > 5 ? uint64_t(fraction) : uint64_t(fraction) * 1000u;
    return uint64_t(seconds) * 1000000u + fraction_us;
}

bool message_link_valid(int account, const str& id, const str& expiry, const str& signature) {
    str app_pass = account_setting(account, extensions::app_pass);
    if (app_pass.empty()) return false;
    str given = signature.field(0, '.');
    str expected = message_link_signature(account_address(account), app_pass, id, expiry);
    if (!constant_time_equal(given, expected)) return false;
    uint64_t until = message_link_expiry_us(expiry);
    return until != 0 && until >= usec_time::now().value();
}

void rest_user_message(const rest_call& request, rest_reply& reply) {
    const str& id = request.segment(4);
    const str& expiry = request.segment(5);
    const str& signature = request.segment(6);
    if (!request.user(request.account) && !message_link_valid(request.account, id, expiry, signature)) {
        reply.permission_denied();
        return;
    }
    int tenant = account_domain_id(request.account);
    int message = id.to_int();
    if (request.method == "GET") {
        str mark, on, off, preview;
        query_args4(request.query, "mark", mark, "on", on, "off", off, "preview", preview);
        if (!owned_by(message, request.account)) return unsupported_message(reply, tenant);
        if (!preview.empty()) {
            reply.send(200, str("Ok"), str("application/octet-stream"),
                         base64_decode(messages::rows.get(message, messages::preview)));
            return;
        }
        LOG_WEB(log_app, 7, tenant,
                format_text("GET user message for %s", {format_arg_str(account_name(request.account))}));
        if (!on.empty() || !off.empty()) {
            if (!on.empty()) message_flag_add(message, on);
            else message_flag_remove(message, off);
            mwi_notify(request.account, 0);
            reply.json_ok(str("true"));
            return;
        }
        if (!mark.empty() && mark != "false" && messages::rows.get(message, messages::new_) != "false") {
            messages::rows.set(message, messages::new_, str("false"), true, true);
            mwi_update_state(request.account);
            activity_feed_remove(tenant, request.account, str("voicemail"), str(message));
            if (messages::rows.get(message, messages::delcopy) == "true")
                for (int row : message_and_copies(message))
                    if (row != message) delete_with_owner_update(row);
        }
        if (mark == "true" || mark == "false") {
            if (mark == "false" && messages::rows.get(message, messages::new_) != "true") {
                messages::rows.set(message, messages::new_, str("true"), true, true);
                mwi_update_state(request.account);
            }
            reply.json_ok(str("true"));
            return;
        }
        return send_message_file(request.connection, reply, tenant, message);
    }
    if (request.method == "DELETE") {
        LOG_WEB(log_app, 5, tenant,
                format_text("DELETE user message for %s", {format_arg_str(account_name(request.account))}));
        if (!owned_by(message, request.account)) return unsupported_message(reply, tenant);
        for (int row : message_and_copies(message)) delete_with_owner_update(row);
        reply.json_ok(str("true"));
        return;
    }
    unsupported_message(reply, tenant);
}

str message_record_json(int tenant, int message) {
    str from = messages::rows.get(message, messages::from), to = messages::rows.get(message, messages::to), dest = messages::rows.get(message, messages::dest);
    return format_text(
        "{\"id\":%d,\"start\":%j,\"from\":%j,\"cnam\":%j,\"ani\":%j,\"to\":%j,\"to-cnam\":%j,\"to-ani\":%j,"
        "\"dest\":%j,\"dest-cnam\":%j,\"dest-ani\":%j,\"duration\":%j,\"isnew\":%j,\"file\":%s,\"attribute\":%j,"
        "\"type\":%j,\"text\":%j,\"note\":%j,\"mailbox\":%j}",
        {format_arg_int(message), format_arg_str(messages::rows.get(message, messages::start)), format_arg_str(from),
         format_arg_str(display_of(from)), format_arg_str(uri_user_local(tenant, from)), format_arg_str(to),
         format_arg_str(display_of(to)), format_arg_str(uri_user_local(tenant, to)), format_arg_str(dest),
         format_arg_str(display_of(dest)), format_arg_str(uri_user_local(tenant, dest)),
         format_arg_str(messages::rows.get(message, messages::duration)), format_arg_str(messages::rows.get(message, messages::new_)),
         format_arg_cstr(messages::rows.get(message, messages::filename).empty() ? "false" : "true"),
         format_arg_str(messages::rows.get(message, messages::urgent)), format_arg_str(messages::rows.get(message, messages::type)),
         format_arg_str(messages::rows.get(message, messages::text)), format_arg_str(messages::rows.get(message, messages::note)),
         format_arg_str(account_name(messages::rows.get(message, messages::user).to_int()))});
}

bool message_matches_filter(int message, const str& filter) {
    if (filter.empty()) return true;
    str wanted = filter.to_lower();
    for (column searched : {messages::from, messages::to, messages::dest, messages::did, messages::note, messages::text})
        if (messages::rows.get(message, searched).to_lower().find(wanted) >= 0) return true;
    return false;
}

namespace {

void unsupported_list(rest_reply& reply, int tenant) {
    LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for domain admins")));
    reply.refuse(404, "unsupported", str());
}

std::vector<int> mailbox_rows_newest_first(int account) {
    std::vector<int> rows;
    for (int message : messages::rows.find_all(messages::user, str(account))) rows.push_back(message);
    std::sort(rows.rbegin(), rows.rend());
    return rows;
}

void list_messages(rest_reply& reply, int tenant, int account, const str& query) {
    str page_text, size_text, api_text, filter;
    query_args4(query, "page", page_text, "size", size_text, "api", api_text, "filter", filter);
    mailbox_apply_policy(account, 0);
    int api = api_text.to_int();
    if (page_text.empty() && size_text.empty()) {
        if (api < 2) {
            reply.json_ok(str(int(messages::rows.find_all(messages::user, str(account)).size())));
            return;
        }
        int64_t total = 0, fresh = 0;
        for (int message : mailbox_rows_newest_first(account)) {
            if (!message_matches_filter(message, filter)) continue;
            total++;
            if (messages::rows.get(message, messages::new_) == "true" && messages::rows.get(message, messages::type) == "vmail") fresh++;
        }
        int_set reached = mailbox_groups_accessible(tenant, account);
        std::vector<int> shared;
        for (int other : reached) shared.push_back(other);
        std::sort(shared.begin(), shared.end());
        str names;
        for (int other : shared) {
            if (!names.empty()) names.append_char(',');
            names += format_text("%j", {format_arg_str(account_name(other))});
        }
        reply.json_ok(format_text("{\"total\":%d,\"new\":%d,\"shared\":[%s]}",
                                   {format_arg_int64(total), format_arg_int64(fresh), format_arg_str(names)}));
        return;
    }
    // 64 bits: page times size overflows 32; a negative size gives an empty page.
    int64_t page = page_text.to_long(), size = size_text.to_long();
    int64_t first = (page - 1) * size, last = first + size;
    if (size < 0) first = last = 0;
    std::vector<int> rows = mailbox_rows_newest_first(account);
    str items;
    int64_t i = 0;
    for (int message : rows) {
        if (i >= last) break;
        if (api >= 2 && !message_matches_filter(message, filter)) continue;
        if (i >= first) {
            if (!items.empty()) items.append_char(',');
            items += api >= 2 ? message_record_json(tenant, message) : short_record_json(tenant, message);
        }
        i++;
    }
    if (api < 2) {
        reply.json_ok("{" + items + "}");
        return;
    }
    reply.json_ok(format_text("{\"total\":%d,\"page\":%d,\"size\":%d,\"data\":[%s]}",
                               {format_arg_int64(int64_t(rows.size())), format_arg_int64(page),
                                format_arg_int64(size), format_arg_str(items)}));
}

}  // namespace

void rest_user_messages(const rest_call& request, rest_reply& reply) {
    int tenant = account_domain_id(request.account);
    if (!request.user(request.account) &&
        !(request.signed_in_account() > 0 &&
          mailbox_group_member(tenant, request.account, request.signed_in_account()))) {
        reply.permission_denied();
        return;
    }
    if (request.method == "GET") {
        str id;
        query_args1(request.query, "id", id);
        if (id.empty()) return list_messages(reply, tenant, request.account, request.query);
        int message = id.to_int();
        if (!owned_by(message, request.account)) {
            reply.permission_denied();
            return;
        }
        str type = messages::rows.get(message, messages::type);
        if (type == "vmail" || type == "fax")
            activity_feed_remove(tenant, request.account, type == "vmail" ? str("voicemail") : type, str(message));
        reply.json_ok(message_record_json(tenant, message));
        return;
    }
    if (request.method == "POST") {
        json_value value = json_value::from_text(request.body);
        int message = value.get_string(str("id")).to_int();
        if (!owned_by(message, request.account)) return unsupported_list(reply, tenant);
        if (value.has_bool(str("email")) && value.get_bool(str("email"), false)) voicemail_message_email(message);
        str note = value.get_string(str("note"));
        if (value.has_string(str("move")) || value.has_string(str("copy"))) {
            bool move = value.has_string(str("move"));
            int target = account_find_by_alias(tenant, value.get_string(str(move ? "move" : "copy")));
            if (target > 0 && account_is_extension(target)) {
                if (move) {
                    voicemail_message_move(target, message, note);
                } else {
                    int copy = voicemail_message_copy(target, message, true, messages::rows.get(message, messages::delcopy));
                    if (copy > 0) {
                        messages::rows.set(copy, messages::note, note, true, true);
                        mwi_update_state(target);
                    }
                }
            }
        } else if (value.has_string(str("note"))) {
            messages::rows.set(message, messages::note, note, true, true);
        }
        reply.json_ok(str("true"));
        return;
    }
    unsupported_list(reply, tenant);
}
