/*
 * Gives a tenant's chat conversations as a paged list and lets a POST assign one to an account.
 * The list takes its page from the chat index and reads the details per conversation from the
 * chist table, with the last message from the chat history. A POST checks the conversation first,
 * then the body, and only then writes the new owner.
 */
#include "rest/tenant_chat.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/chist.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "rest/chat_history_resource.h"
#include "rest/chat_index.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "storage/disk_table.h"
#include "util/json.h"
#include <vector>

namespace {

void unsupported(rest_reply& reply) { reply.unsupported_text(str("REST: Unsupported call for domain chat")); }

// An address of the form "@12" stands for the account with number 12 and is shown by that
// account's name; any other address is passed on as it is.
str party(const str& address) {
    return address.starts_with("@") ? account_name(address.substr(1).to_int()) : address;
}

str entry_json(int h) {
    // The owner is stored as an account number in text form. Without a positive number the user
    // member is sent empty.
    str text, dir, owner = chist::rows.get(h, chist::l);
    // Fills text and dir for the answer.
    chat_last_text(h, text, dir);
    return format_text("{\"id\":%d,\"number\":%j,\"name\":%j,\"local\":%j,\"user\":%j,\"last\":%j,\"dir\":%j,\"stamp\":%j,"
                       "\"new\":%s}",
                       {format_arg_int(h), format_arg_str(party(chist::rows.get(h, chist::n))),
                        format_arg_str(chist::rows.get(h, chist::m)), format_arg_str(party(chist::rows.get(h, chist::e))),
                        format_arg_str(owner.to_int() > 0 ? account_name(owner.to_int()) : str()), format_arg_str(text),
                        format_arg_str(dir), format_arg_str(chist::rows.get(h, chist::s)),
                        format_arg_str(str(chist::rows.get(h, chist::r) == "true" ? "true" : "false"))});
}

void list(rest_reply& reply, int tenant, const str& query) {
    str page_text, size_text;
    query_args2(query, "page", page_text, "size", size_text);
    // A missing page or one below 1 becomes page 1, and a size below 1 becomes 10.
    int page = page_text.to_int() < 1 ? 1 : page_text.to_int();
    int size = size_text.to_int() < 1 ? 10 : size_text.to_int();
    str data;
    // Pages count from 1 and the index from 0: page 3 of size 10 skips 20 entries. The page is
    // widened to 64 bits before the multiplication, so a large page number does not overflow an
    // int.
    for (int h : chat_index_page(tenant, (int64_t(page) - 1) * size, size)) {
        if (!data.empty()) data += ',';
        data += entry_json(h);
    }
    // The total is that of the whole index, not of the page, so that the caller can work out the
    // number of pages.
    reply.json_ok(format_text("{\"total\":%d,\"data\":[%s]}", {format_arg_int(chat_index_size(tenant)), format_arg_str(data)}));
}

// Both kinds of assignment write the same owner column and differ just in the log line. It returns
// true so that the caller can record the success in one step.
bool assign(const rest_call& request, int h, int account, const char* line) {
    chist::rows.set(h, chist::l, str(account), true);
    extlog_add_for_account(account, request.origin(), format_text(line, {format_arg_str(account_name(account))}));
    return true;
}

}  // namespace

void rest_domain_chat(const rest_call& request, rest_reply& reply) {
    // Besides the tenant's administrators, a signed-in account may enter if it belongs to this
    // very tenant and its group grants "manchat".
    if (!request.tenant_admin() &&
        !(request.signed_in_account() > 0 && account_domain_id(request.signed_in_account()) == request.tenant &&
          group_permission(request.tenant, request.signed_in_account(), str("manchat"))))
        return reply.permission_denied();
    if (request.method == "GET") return list(reply, request.tenant, request.query);
    if (request.method != "POST") return unsupported(reply);
    str id;
    query_args1(request.query, "id", id);
    int h = id.to_int();
    // The id comes from the query, so the conversation's tenant is compared too: one of another
    // tenant is answered like an unknown id.
    if (h <= 0 || !chist::rows.exists(h) || chist::rows.get(h, chist::d).to_int() != request.tenant)
        return unsupported(reply);
    json_value v;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"last", rest_field_type::string, field_limit::account_name},
                         {"user", rest_field_type::string, field_limit::account_name}},
                        v, error))
        return reply.body_refused(error);
    // Stays false when no name leads to an account. The request is then still answered as handled,
    // with false as its body.
    bool done = false;
    if (v.has_string(str("last"))) {
        int account = account_find_by_alias(request.tenant, v.get_string(str("last")));
        // An assignment by "last" takes only extensions, while "user" below accepts any type of
        // account.
        if (account > 0 && account_is_extension(account)) done = assign(request, h, account, "Assign chat to %s");
    }
    // Handled after "last": when a body holds both and both names are found, this one is written
    // second and remains as the owner.
    if (v.has_string(str("user"))) {
        int account = account_find_by_alias(request.tenant, v.get_string(str("user")));
        if (account > 0) done = assign(request, h, account, "Assign chat owner to %s");
    }
    reply.json_ok(str(done ? "true" : "false"));
}
