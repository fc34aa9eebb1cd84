/*
 * Serves one extension's conversation with one partner: the number in the query becomes a partner
 * address, the address selects a conversation row, and that row leads to its messages.
 * Conversations are chist rows and messages are chat rows; a message's r column holds the row
 * number of its conversation. For GET and DELETE an id parameter switches from the whole
 * conversation to a single message. A message id says nothing about who holds it, so such requests
 * first pass the owner check on the message's conversation.
 */
#include "rest/user_chat.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/chat_history.h"
#include "config/account_delete.h"
#include "config/accounts.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/smspolicy.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/str.h"
#include "rest/chat_messages.h"
#include "rest/rest_query.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/json.h"
#include "web/http_request.h"
#include "web/http_replies.h"
#include <vector>

namespace {

// Also the answer for a message id that does not exist or belongs to another extension, so the
// caller cannot tell the two apart.
void unsupported(rest_reply& reply) { reply.unsupported(str("user chat")); }

// "@" or "$" and digits: the forms only this resource's own lookups make.
bool is_internal_address(const str& number) {
    return number.length() > 1 && (number.data()[0] == '@' || number.data()[0] == '$') && number.substr(1).is_digits();
}

// Turns a number as the user writes it into the one form conversations are stored under. The order
// decides: a number with a global "+" form wins, then an account of the tenant as "@" and its id,
// then an smspolicy row of the tenant as "$" and its row number. An alias of account 42 thus gives
// "@42". What matches none of these keeps the form the global lookup returned.
str partner_address(int tenant, const str& number) {
    if (number.empty()) return str();
    str global = phone_number_forms::domain_global_number(tenant, number);
    if (global.starts_with("+")) return global;
    int account = account_find_by_alias(tenant, number);
    if (account) return format_text("@%d", {format_arg_int(account)});
    // The number is searched across all tenants, so the domain must be compared before a row is
    // taken.
    for (int p : smspolicy::rows.find_all(smspolicy::number, number))
        if (smspolicy::rows.get(p, smspolicy::domain) == str(tenant)) return format_text("$%d", {format_arg_int(p)});
    return global;
}

// The oldest conversation the extension holds with the partner; 0 when none.
int conversation(int account, const str& partner) {
    for (int row : chist::rows.find_all(chist::l, str(account), chist::n, partner)) return row;
    return 0;
}

// The conversation of the chat row when the extension sees it; 0 otherwise.
int own_row_history(int account, const str& id) {
    int row = id.to_int();
    if (row <= 0 || !chat::rows.exists(row)) return 0;
    // Both links are checked: the message must name a conversation that still exists, and that
    // conversation must belong to this account.
    int history = chat::rows.get(row, chat::r).to_int();
    return history > 0 && chist::rows.exists(history) && chist::rows.get(history, chist::l) == str(account) ? history : 0;
}

bool is_listed_text(int row) {
    // The kind of a message stands in the JSON of its m column; only these two kinds count as the
    // newest text.
    str type = json_value::from_text(chat::rows.get(row, chat::m)).get_string(str("type"));
    return type == "text" || type == "note";
}

// Compares as text, so an id written "007" does not find row 7; -1 means the id is not in this
// conversation.
int position_of(const std::vector<int>& rows, const str& id) {
    for (size_t i = 0; i < rows.size(); i++)
        if (str(rows[i]) == id) return int(i);
    return -1;
}

// Picks the page that the last parameter asks for. "true" gives at most one row, "+57/10" up to
// ten rows after message 57, "+57" all rows after it, and "-/10" the last ten; any other value,
// including none, gives the whole conversation.
std::vector<int> select_rows(const std::vector<int>& rows, const str& last) {
    std::vector<int> out;
    if (last == "true") {
        // Walks back from the end; the index is tested before it is decremented, because an
        // unsigned index never drops below zero.
        for (size_t i = rows.size(); i-- > 0;)
            if (is_listed_text(rows[i])) return {rows[i]};
        return out;
    }
    if (last.starts_with("+") || last.starts_with("-")) {
        str rest = last.substr(1);
        int slash = rest.find('/');
        str start = slash < 0 ? rest : rest.substr(0, slash);
        // "+57/" with nothing behind the slash is treated like "+57", not as a count of zero.
        bool counted = slash >= 0 && !rest.substr(slash + 1).empty();
        int64_t count = counted ? rest.substr(slash + 1).to_long() : -1;
        if (last.starts_with("+")) {
            int at = position_of(rows, start);
            // An unknown start gives an empty page instead of the whole conversation.
            if (at < 0) return out;
            for (size_t i = size_t(at) + 1; i < rows.size() && (count < 0 || int64_t(out.size()) < count); i++)
                out.push_back(rows[i]);
            return out;
        }
        // Reading backwards without a count is limited to 25 rows, while reading forwards without
        // one is unlimited. With 100 rows, "-" gives end 100 and from 75, so positions 75 to 99.
        if (count < 0) count = 25;
        int64_t end = start.empty() ? int64_t(rows.size()) : position_of(rows, start);
        if (end < 0) return out;
        int64_t from = end - count < 0 ? 0 : end - count;
        for (int64_t i = from; i < int64_t(rows.size()) && int64_t(out.size()) < count; i++)
            out.push_back(rows[size_t(i)]);
        return out;
    }
    return rows;
}

void list_reply(rest_reply& reply, int tenant, int account, const std::vector<int>& rows,
                const std::vector<int>& items) {
    str content("[");
    for (size_t i = 0; i < items.size(); i++) {
        if (i) content += ",";
        content += chat_message_json(items[i], tenant, account);
    }
    content += "]";
    // The first and last ids and the total describe the whole conversation, not the page, so a
    // client can tell whether more messages lie outside it; -1 stands for no message.
    int first = rows.empty() ? -1 : rows.front(), last = rows.empty() ? -1 : rows.back();
    reply.json_ok(format_text("{\"first\":%d,\"last\":%d,\"total\":%d,\"content\":%s}",
                                        {format_arg_int(first), format_arg_int(last), format_arg_int(int(rows.size())),
                                         format_arg_str(content)}));
}

// Writes the HTTP reply straight to the connection instead of through rest_reply, since the body
// is the stored attachment and not JSON.
void send_attachment(http_request& connection, int row) {
    // The cleaned type is used both for the header and for the choice between showing and
    // downloading, so the two cannot disagree.
    str type = chat_clean_content_type(chat::rows.get(row, chat::c));
    str body = chat::rows.get(row, chat::t);
    // nosniff keeps the browser from guessing another type than the one declared, and the sandbox
    // policy keeps script in the content from running with the session's origin.
    str header = format_text("%s 200 Ok\r\nDate: %s\r\nContent-Type: %s\r\nX-Content-Type-Options: nosniff\r\n"
                             "Content-Security-Policy: sandbox\r\n%sServer: %s\r\n%sContent-Length: %d\r\n\r\n",
                             {format_arg_str(connection.version), format_arg_str(http_date_now()),
                              format_arg_str(type),
                              format_arg_str(chat_attachment_inline(type) ? str()
                                                                          : str("Content-Disposition: attachment\r\n")),
                              format_arg_str(connection.server_name()), format_arg_str(connection.extra_reply_headers()),
                              format_arg_int(body.length())});
    connection.send_header_and_body(header, body);
    connection.log_reply(200, str("Ok"), header, str());
}

void delete_rows_of(int history) {
    // The ids are collected first, so the deleting loop runs over its own list and not over a
    // lookup in the table it changes.
    std::vector<int> rows;
    for (int r : chat::rows.find_all(chat::r, str(history))) rows.push_back(r);
    for (int r : rows) chat::rows.delete_row(r);
}

}  // namespace

bool chat_attachment_inline(const str& content_type) {
    // Parameters and case are dropped before the comparison: "Image/PNG; name=a" becomes
    // "image/png".
    str t = content_type.field(0, ';').trim(str(" \t")).to_lower();
    // The length test asks for a subtype, as "audio/" alone is six characters long.
    return t == "image/png" || t == "image/jpeg" || t == "image/gif" || t == "application/pdf" ||
           (t.starts_with("audio/") && t.length() > 6);
}

str chat_message_json(int row, int tenant, int account) {
    str c = chat::rows.get(row, chat::c);
    // An empty c column marks a message without an attachment; it gets neither a url nor a content
    // type.
    if (c.empty())
        return format_text("{\"id\":%d,\"meta\":%j,\"dir\":%j}",
                           {format_arg_int(row), format_arg_str(chat::rows.get(row, chat::m)),
                            format_arg_str(chat::rows.get(row, chat::i))});
    // The link leads back to this resource with the message id, where the GET branch with an id
    // sends the attachment.
    str url = format_text("/rest/user/%r@%r/chat?id=%d", {format_arg_str(account_name(account)),
                                                          format_arg_str(domain_name(tenant)), format_arg_int(row)});
    return format_text("{\"id\":%d,\"meta\":%j,\"dir\":%j,\"url\":%j,\"content-type\":%j}",
                       {format_arg_int(row), format_arg_str(chat::rows.get(row, chat::m)),
                        format_arg_str(chat::rows.get(row, chat::i)), format_arg_str(url), format_arg_str(c)});
}

void rest_user_chat(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    str number, name, id, read, last;
    query_args5(request.query, "number", number, "name", name, "id", id, "read", read, "last", last);
    // A partner of another tenant could only be named by its internal form.
    if (is_internal_address(number)) return reply.not_found();
    str partner = partner_address(tenant, number);

    if (request.method == "GET" && id.empty()) {
        // Reading has a side effect: a partner without a conversation gets one created here, so
        // the request then goes on with an empty conversation.
        int history = conversation(request.account, partner);
        if (!history && !partner.empty())
            history = chat_history_create(tenant, request.account, request.account, str(), partner,
                                          format_text("@%d", {format_arg_int(request.account)}), false);
        if (!history) return unsupported(reply);
        // The column holds the opposite of the parameter: read=true stores "false". Any other
        // value leaves the mark and the count alone.
        if (read == "true" || read == "false") {
            chist::rows.set(history, chist::r, str(read == "true" ? "false" : "true"), true);
            notify_chat_count(tenant, request.account);
        }
        std::vector<int> rows;
        for (int r : chat::rows.find_all(chat::r, str(history))) rows.push_back(r);
        std::vector<int> items = select_rows(rows, last);
        // An empty conversation gets a short reply without first and last; a "+" request still
        // gets the full form, with -1 for both.
        if (rows.empty() && !last.starts_with("+")) return reply.json_ok(str("{\"total\":0,\"content\":[]}"));
        return list_reply(reply, tenant, request.account, rows, items);
    }
    if (request.method == "GET") {
        if (!own_row_history(request.account, id)) return unsupported(reply);
        int row = id.to_int();
        if (chat::rows.get(row, chat::c).empty()) return reply.not_found();
        return send_attachment(request.connection, row);
    }
    if (request.method == "POST") {
        if (partner.empty()) return unsupported(reply);
        // The reply is the new message's row number, or false when the send returns zero. The
        // activity feed entry for the partner is removed in both cases.
        int row = chat_send_message(tenant, request.account, name, partner, request.content_type, request.body);
        activity_feed_remove(tenant, request.account, str("chat"), partner);
        return reply.json_ok(row ? str(row) : str("false"));
    }
    if (request.method == "DELETE" && id.empty()) {
        int history = conversation(request.account, partner);
        if (history) {
            // The index entry is found by the conversation's stamp, so it must be removed while
            // the row can still be read. The messages go next and the conversation last.
            str stamp = chist::rows.get(history, chist::s);
            if (!stamp.empty()) chat_index_remove(tenant, history, stamp.to_long());
            delete_rows_of(history);
            chist::rows.delete_row(history);
        }
        activity_feed_remove(tenant, request.account, str("chat"), partner);
        notify_chat_count(tenant, request.account);
        // Deleting a conversation that does not exist also answers true, so a repeated request
        // does no harm.
        return reply.json_ok(str("true"));
    }
    if (request.method == "DELETE") {
        if (!own_row_history(request.account, id)) return unsupported(reply);
        // Only the message goes; its conversation stays, even when this was the last one in it.
        chat::rows.delete_row(id.to_int());
        reply.json_ok(str("true"));
        activity_feed_remove(tenant, request.account, str("chat"), partner);
        notify_chat_count(tenant, request.account);
        return;
    }
    unsupported(reply);
}
