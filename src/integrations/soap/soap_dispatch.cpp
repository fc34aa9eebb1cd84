#include "integrations/soap/soap_dispatch.h"
#include "config/account_change.h"
#include "config/account_create.h"
#include "config/catalogue.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/trunk_activation.h"
#include "core/format.h"
#include "core/log.h"
#include "integrations/csta/csta_soap.h"
#include "integrations/soap/soap_accounts.h"
#include "integrations/soap/soap_calls.h"
#include "integrations/soap/soap_conferences.h"
#include "integrations/soap/soap_queries.h"
#include "integrations/soap/soap_requests.h"
#include "integrations/soap/soap_routing.h"
#include "integrations/soap/soap_tenants.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include "util/xml.h"
#include "web/path_routes.h"
#include "web/web_session.h"
#include <map>
#include <set>

namespace {

constexpr bool idx = true;
constexpr bool enc = true;
constexpr bool no = false;

struct secret_column {
    const char* text;
    bool encrypted;
};

#define quilm_memory_table(t)
#define quilm_disk_table(t)
#define quilm_store_table(t)
#define quilm_column(identifier, text, indexed, encrypted) {text, encrypted},
#define quilm_memory_table_end(t)
#define quilm_disk_table_end(t)
#define quilm_store_table_end(t)
const secret_column catalogue_columns[] = {
#include "config/catalogue_column_list.h"
};
#undef quilm_memory_table
#undef quilm_disk_table
#undef quilm_store_table
#undef quilm_column
#undef quilm_memory_table_end
#undef quilm_disk_table_end
#undef quilm_store_table_end

// Lower-cased names of the elements whose text is a secret.
const std::set<str>& secret_names() {
    static const std::set<str> names = [] {
        std::set<str> out{str("password"), str("mailboxpin")};
        (void)idx;
        (void)no;
        for (const secret_column& c : catalogue_columns)
            if (c.encrypted) out.insert(str(c.text).to_lower());
        return out;
    }();
    return names;
}

str lower_local(const str& tag) { return xml_local_name(tag).to_lower(); }

// The children of a text, one complete element after the other.
std::vector<str> pieces_of(const str& text) {
    std::vector<str> out;
    str rest = text;
    while (!rest.empty()) out.push_back(xml_next_element(rest));
    return out;
}

str mask_level(const str& text, int depth) {
    if (depth > 32) return str("********");
    str out;
    bool value_secret = false;
    for (const str& piece : pieces_of(text)) {
        xml_element e(piece, 1);
        str name = lower_local(e.tag_name());
        const str& raw = e.content_raw();
        bool secret = secret_names().count(name) > 0 || (name == "value" && value_secret);
        if ((name == "name" || name == "parameter") && secret_names().count(xml_unescape(raw).trim(str(" \t\r\n")).to_lower()))
            value_secret = true;
        int open = e.tag_name().empty() ? -1 : piece.find(str("<") + e.tag_name());
        int gt = open < 0 ? -1 : piece.find(str(">"), open);
        int close = piece.rfind('<');
        if (gt < 0 || close <= gt || (!secret && !raw.contains('<'))) {
            out += piece;
            continue;
        }
        out += piece.left(gt + 1);
        out += secret ? str("********") : mask_level(piece.substr(gt + 1, close - gt - 1), depth + 1);
        out += piece.substr(close);
    }
    return out;
}

// Children of a request element by lower-cased local name; Column groups
// are kept in order.
struct table_request {
    str table;
    int index = 0;
    std::map<str, str> values;   // DBSet: name -> value
    std::set<str> names;         // DBGet: requested names
};

table_request read_table_request(const str& content) {
    table_request r;
    for (const str& piece : pieces_of(content)) {
        xml_element e(piece, 1);
        str name = lower_local(e.tag_name());
        if (name == "table") r.table = e.content();
        else if (name == "index") r.index = e.content().to_int();
        else if (name == "column") {
            str column, value;
            for (const str& inner : pieces_of(e.content_raw())) {
                xml_element c(inner, 1);
                str n = lower_local(c.tag_name());
                if (n == "name") column = c.content();
                else if (n == "value") value = c.content();
            }
            if (column.empty()) continue;
            r.values[column] = value;
            r.names.insert(column);
        }
    }
    return r;
}

bool memory_table(const str& table) {
    // The call objects and legs are object stores, not rows with files.
    return table_name_is_memory_table(table) && !(table == "cobjs") && !(table == "legs");
}

enum class admission { administrator, session };

using management_handler = str (*)(web_session& session, const str& content);
using call_handler = void (*)(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply);

struct request_row {
    const char* name;
    management_handler management;
    call_handler call;
};

// A handler that acts for nobody in particular.
template <str (*handler)(const str&)>
str without_session(web_session&, const str& content) {
    return handler(content);
}

const request_row request_table[] = {
    {"ReferCallRequest", without_session<soap_refer_call>, nullptr},
    {"DBSet", without_session<soap_db_set>, nullptr},
    {"DBGet", without_session<soap_db_get>, nullptr},
    {"DBIndex", without_session<soap_db_index>, nullptr},
    {"CreateAccount", soap_create_account, nullptr},
    {"ModifyAccount", soap_modify_account, nullptr},
    {"DeleteAccount", without_session<soap_delete_account>, nullptr},
    {"SetExtensionParameterRequest", soap_set_extension_parameter, nullptr},
    {"ResetExtensionParameterRequest", soap_reset_extension_parameter, nullptr},
    {"CreateExtension", soap_create_extension, nullptr},
    {"DeleteExtension", without_session<soap_delete_extension>, nullptr},
    {"CreatePaging", soap_create_paging, nullptr},
    {"DeletePaging", without_session<soap_delete_paging>, nullptr},
    {"CreateDialplan", without_session<soap_create_dialplan>, nullptr},
    {"DeleteDialplan", without_session<soap_delete_dialplan>, nullptr},
    {"CreateTrunk", without_session<soap_create_trunk>, nullptr},
    {"CreateDomain", without_session<soap_create_domain>, nullptr},
    {"DeleteDomain", without_session<soap_delete_domain>, nullptr},
    {"DeleteTrunk", soap_delete_trunk, nullptr},
    {"AddCredit", without_session<soap_add_credit>, nullptr},
    {"CountRegistrations", without_session<soap_count_registrations>, nullptr},
    {"GetRegistrations", without_session<soap_get_registrations>, nullptr},
    {"GetRegistrationCount", without_session<soap_get_registration_count>, nullptr},
    {"DBSearch", without_session<soap_db_search>, nullptr},
    {"ScheduleConference", without_session<soap_schedule_conference>, nullptr},
    {"ModifyConference", without_session<soap_modify_conference>, nullptr},
    {"DeleteConference", without_session<soap_delete_conference>, nullptr},
    {"makecall", nullptr, soap_csta_make_call},
    {"ClearCall", nullptr, soap_csta_clear_call},
    {"DirectedPickup", nullptr, soap_csta_directed_pickup},
    {"transfercall", nullptr, soap_csta_transfer_call},
    {"getdonotdisturb", nullptr, soap_csta_get_dnd},
    {"setdonotdisturb", nullptr, soap_csta_set_dnd},
    {"getforwarding", nullptr, soap_csta_get_forwarding},
    {"setforwarding", nullptr, soap_csta_set_forwarding},
};

void dispatch_request(web_session& session, const str& tag, const str& content, int& status, str& reason, str& reply) {
    str name = xml_local_name(tag);
    for (const request_row& row : request_table) {
        if (!name.equals_nocase(row.name)) continue;
        if (row.management) {
            if (!is_system_admin_level(session.level)) return;
            reply = row.management(session, content);
            status = 200;
            reason = str("Ok");
            return;
        }
        // A session that is not signed in acts for nobody; a user's session
        // only for its own account, and only in its tenant.
        if (session.level >= session_level_none) return;
        soap_csta_call call;
        call.tenant = session.attribute(str("domain")).to_int();
        call.session = &session;
        if (session.level == session_level_user) {
            int user = session.attribute(str("user")).to_int();
            call.only_account = user > 0 ? user : session.id;
            if (call.only_account <= 0) call.only_account = -1;
        }
        row.call(call, content, status, reason, reply);
        return;
    }
}

}  // namespace

str soap_masked_body(const str& body) { return mask_level(body, 0); }

bool soap_secret_name(const str& lower_name) { return secret_names().count(lower_name) > 0; }

str soap_db_set(const str& content) {
    table_request r = read_table_request(content);
    int index = r.index;
    if (memory_table(r.table)) {
        table& t = table_by_name(r.table);
        if (r.values.empty()) {
            if (index != 0) t.delete_row(index);
        } else {
            const bool made = index == 0;
            if (made) index = t.new_row(false);
            int account = 0;
            for (const auto& pair : r.values) {
                t.set(index, column_named(t, pair.first), pair.second, false, true);
                if (r.table == "extensions" && pair.first == "password")
                    account = users::rows.find(users::type, str("extensions"), users::id, str(index));
            }
            // A trunk written cell by cell calls out as after a restart.
            if (&t == &trunks::rows) trunk_row_complete(index, made ? trunk_row_use::made : trunk_row_use::stored);
            t.save_row(index, true);
            if (account > 0) registrations_update_credentials(account);
        }
    }
    return soap_envelope(format_text("<sns:DBSetResponse><Index>%d</Index></sns:DBSetResponse>", {format_arg_int(index)}));
}

str soap_db_get(const str& content) {
    table_request r = read_table_request(content);
    str body("<sns:DBGetResponse>");
    if (memory_table(r.table)) {
        table& t = table_by_name(r.table);
        if (r.index != 0) {
            std::map<str, str> row;
            t.get_row(r.index, row);
            for (const str& name : r.names) {
                auto it = row.find(name);
                if (it == row.end()) continue;
                body += format_text("<Column><Name>%m</Name><Value>%m</Value></Column>",
                                    {format_arg_str(name), format_arg_str(it->second)});
            }
        }
        if (r.index != 0) t.save_row(r.index, true);
    }
    body += "</sns:DBGetResponse>";
    return soap_envelope(body);
}

str soap_db_index(const str& content) {
    table_request r = read_table_request(content);
    str body("<sns:DBIndexResponse>");
    if (memory_table(r.table))
        body += format_text("<Index>%d</Index>", {format_arg_int(table_by_name(r.table).next_id())});
    body += "</sns:DBIndexResponse>";
    return soap_envelope(body);
}

namespace {

// The operations the Body's request elements name, for the request's log
// line: the table's names, so that a client's text never reaches the line.
str request_names(const xml_element& root) {
    str names;
    if (!lower_local(root.tag_name()).equals("envelope")) return names;
    for (const str& piece : pieces_of(root.content_raw())) {
        xml_element child(piece, 1);
        if (!lower_local(child.tag_name()).equals("body")) continue;
        for (const str& request : pieces_of(child.content_raw())) {
            str name = xml_local_name(xml_element(request, 1).tag_name());
            if (name.empty()) continue;
            const char* known = "an unknown request";
            for (const request_row& row : request_table)
                if (name.equals_nocase(row.name)) known = row.name;
            if (!names.empty()) names += ", ";
            names += known;
        }
    }
    return names;
}

}  // namespace

void soap_request_dispatch(web_session& session, const str& body, int& status, str& reason, str& reply) {
    int tenant = session.attribute(str("domain")).to_int();
    xml_element root(body, 1);
    bool own = tenant > 0 && log_enabled_for_domain(log_soap, 5, tenant);
    if (log_enabled(log_soap, 5) || own) {
        // The line names what was asked; the request itself, many lines of
        // XML below a line of its own, only from level 7 on.
        str names = request_names(root);
        str line("Receive SOAP request via HTTP interface");
        if (!names.empty()) line += str(": ") + names;
        if (log_enabled(log_soap, 5))
            log_message(log_soap, 5, tenant, line, log_enabled(log_soap, 7) ? soap_masked_body(body) : str());
        if (own)
            log_message_for_domain(log_soap, 5, tenant, line,
                                   log_enabled_for_domain(log_soap, 7, tenant) ? soap_masked_body(body) : str());
    }
    // The request's saves (its rows, its activity-log entries) go to the log
    // together, before its answer leaves.
    save_group saves;
    if (!lower_local(root.tag_name()).equals("envelope")) {
        status = 500;
        reason = str("Not Implemented");
        LOG_AT_WITH_DOMAIN(log_soap, 5, tenant,
                           format_text("SOAP: Unrecognized type %s, expect envelope", {format_arg_str(root.tag_name())}));
        return;
    }
    for (const str& piece : pieces_of(root.content_raw())) {
        xml_element child(piece, 1);
        if (!lower_local(child.tag_name()).equals("body")) continue;
        for (const str& request : pieces_of(child.content_raw())) {
            xml_element e(request, 1);
            if (e.tag_name().empty()) continue;
            dispatch_request(session, e.tag_name(), e.content_raw(), status, reason, reply);
        }
    }
}

void soap_start() { soap_dispatch.provide(soap_request_dispatch); }
