#include "web/web_json_feeds.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/trunks.h"
#include "config/groups.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/resource_scope.h"
#include "sip/address_texts.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "web/dictionary.h"
#include "web/http_connections.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include <optional>
#include <vector>

namespace {

bool system_admin_level(const web_session& s) {
    return s.level == session_level_root || s.level == session_level_admin;
}

// "section#item" names both; an id without "#" is an item of the page.
void split_item(const json_value& request, str& section, str& item) {
    str id = request.get_string(str("id"));
    int hash = id.find('#');
    section = hash < 0 ? str() : id.left(hash);
    item = hash < 0 ? str() : id.substr(hash + 1);
    if (item.empty()) {
        item = id;
        section = request.get_string(str("page"));
    }
}

// An integer cell as a bare number, anything else as a JSON string.
str json_id_value(const str& value) {
    return value.is_integer() ? format_text("%d", {format_arg_int(value.to_int())})
                              : format_text("%j", {format_arg_str(value)});
}

// The distinct values in the order met, as a JSON array.
str json_distinct_array(const std::vector<str>& values) {
    std::vector<str> seen;
    str out("[");
    for (const str& v : values) {
        bool again = false;
        for (const str& s : seen) again = again || s == v;
        if (again) continue;
        if (!seen.empty()) out += ",";
        seen.push_back(v);
        out += json_id_value(v);
    }
    return out + "]";
}

str call_extensions(const str& call_id) {
    std::vector<str> values;
    for (int id : cdre::rows.find_all(cdre::cid, call_id)) values.push_back(cdre::rows.get(id, cdre::u));
    return json_distinct_array(values);
}

str call_trunks(const str& call_id) {
    std::vector<str> values;
    for (int id : cdrt::rows.find_all(cdrt::cid, call_id)) values.push_back(cdrt::rows.get(id, cdrt::i));
    return json_distinct_array(values);
}

bool connected(const str& connect) { return connect.is_decimal() && connect.to_double() > 0; }

}  // namespace

void json_dict_load(http_request& c, const json_value& request, int& status, str& reason, str& reply) {
    resource_scope scope("dict_load");
    web_session& s = c.get_session();
    if (!system_admin_level(s)) {
        status = 403;
        reason = str("Forbidden");
        return;
    }
    str section, item;
    split_item(request, section, item);
    str parent = dict_parent_section(section);
    str english = dict_lookup(parent, item, str("en"));
    str translated = dict_lookup(parent, item, s.attribute(str("lang")));
    reply = format_text("{\"original\":%j,\"translation\":%j}", {format_arg_str(english), format_arg_str(translated)});
}

void json_dict_save(http_request& c, const json_value& request, int& status, str& reason, str&) {
    resource_scope scope("dict_save");
    web_session& s = c.get_session();
    if (!system_admin_level(s)) {
        status = 403;
        reason = str("Forbidden");
        return;
    }
    str section, item;
    split_item(request, section, item);
    // Stored under the section as given: the load side reads its parent.
    dict_set_translation(s.attribute(str("lang")), section, item, request.get_string(str("text")));
}

void json_cdr_summary(http_request& c, const json_value& request, bool count, str& reply) {
    resource_scope scope(count ? "count-cdr-summary" : "load-cdr-summary");
    int tenant = c.tcp.domain_id, account = c.tcp.account_id;
    bool missed = request.get_bool(str("missed"), false);
    int start = request.get_int(str("start"));
    int length = request.get_int(str("length"));
    int digits = c.get_session().level == session_level_user ? 0 : setting_value(setting_last_digits).to_int();
    if (!(domains::rows.get(tenant, domains::lastdigits) == "true")) digits = 0;
    if (tenant == 0 || account == 0) {
        reply = str(count ? "0" : "[]");
        return;
    }
    // The index's own set of the account's rows: a page of the newest calls
    // should not cost a copy of all of them.
    std::optional<int_set> room;
    const int_set* account_rows = nullptr;
    const str account_text(account);
    if (const column_index* index = cdre::rows.index_of(cdre::u)) {
        auto it = index->rows_by_value.find(account_text);
        if (it != index->rows_by_value.end()) account_rows = &it->second.as_set(room);
    } else {
        room = cdre::rows.find_all(cdre::u, account_text);
        account_rows = &*room;
    }
    if (count && !missed) {
        reply = str(account_rows ? int(account_rows->size()) : 0);
        return;
    }
    int n = 0;
    str records;
    if (!account_rows) {
        reply = count ? str("0") : str("[]");
        return;
    }
    const int_set& ids = *account_rows;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        int leg = *it;
        str call_id = cdre::rows.get(leg, cdre::cid);
        int call = call_id.empty() ? 0 : cdr::rows.find(cdr::i, call_id);
        if (call == 0 || cdr::rows.get(call, cdr::n) == "true" || cdr::rows.get(call, cdr::i).empty()) continue;
        str connect = cdre::rows.get(leg, cdre::c);
        if (missed && connected(connect)) continue;
        n++;
        if (count) continue;
        if (n > start) {
            if (!records.empty()) records += ",";
            records += format_text(
                "{\"id\":%j,\"call_id\":%j,\"calledback\":%j,\"domain\":%j,\"from\":%j,\"to\":%j,\"start\":%j,"
                "\"connect\":%j,\"end\":%j,\"extensions\":%s,\"trunks\":%s}",
                {format_arg_int(call), format_arg_str(call_id), format_arg_str(cdr::rows.get(call, cdr::cb)),
                 format_arg_int(tenant), format_arg_str(mask_number_digits(cdr::rows.get(call, cdr::f), digits)),
                 format_arg_str(mask_number_digits(cdr::rows.get(call, cdr::t), digits)),
                 format_arg_str(cdr::rows.get(call, cdr::t0)), format_arg_str(connect),
                 format_arg_str(cdr::rows.get(call, cdr::t2)), format_arg_str(call_extensions(call_id)),
                 format_arg_str(call_trunks(call_id))});
        }
        if (n >= start + length) break;
    }
    reply = count ? str(n) : "[" + records + "]";
}

void json_recordings(http_request& c, const json_value& request, bool count, str& reply) {
    resource_scope scope(count ? "count-recordings" : "load-recordings");
    int extension = request.get_int(str("extension"));
    int group = request.get_int(str("group"));
    int start = request.get_int(str("start"));
    int length = request.get_int(str("length"));
    int tenant = c.tcp.domain_id;
    web_session& s = c.get_session();
    if (!s.may_access_tenant(tenant) && !system_admin_level(s) && (extension == 0 || extension != s.id)) return;
    str tenant_text(tenant);
    int n = 0;
    str records;
    for (int id = recs::rows.last(); id > 0; id = recs::rows.prev(id)) {
        if (!(recs::rows.get(id, recs::d) == tenant_text)) continue;
        bool match = true;
        if (extension != 0) {
            int a = recs::rows.get(id, recs::a).to_int();
            match = recs::rows.get(id, recs::e).to_int() == extension ||
                    (a != 0 && (group_permission_for(tenant, extension, a, str("playrec")) ||
                                group_permission_for(tenant, extension, a, str("manrec"))));
        } else if (group != 0) {
            match = recs::rows.get(id, recs::a).to_int() == group;
        }
        if (!match) continue;
        n++;
        if (count) continue;
        if (n > start) {
            int info = cdri::rows.find(cdri::cid, recs::rows.get(id, recs::c));
            if (info) {
                if (!records.empty()) records += ",\n";
                records += format_text(
                    "{\"file\":%j,\"from\":%j,\"to\":%j,\"agent\":%j,\"group\":%j,\"status\":%j,\"time\":%j}",
                    {format_arg_int(id), format_arg_str(cdri::rows.get(info, cdri::f)),
                     format_arg_str(cdri::rows.get(info, cdri::t)),
                     format_arg_int(recs::rows.get(id, recs::e).to_int()),
                     format_arg_int(recs::rows.get(id, recs::a).to_int()), format_arg_str(recs::rows.get(id, recs::s)),
                     format_arg_str(cdri::rows.get(info, cdri::s))});
            }
        }
        if (n - start >= length) break;
    }
    reply = count ? str(n) : "[" + records + "]";
}

void json_mohs(http_request& c, const json_value& request, str& reply) {
    resource_scope scope("load-mohs");
    int filter = request.get_bool(str("domain"), false) ? c.tcp.domain_id : 0;
    if (!system_admin_level(c.get_session()) && filter == 0) return;
    str body;
    for (int id = mohs::rows.first(); id > 0; id = mohs::rows.next(id)) {
        int domain = mohs::rows.get(id, mohs::domain).to_int();
        if (filter != 0 && domain != filter) continue;
        if (!body.empty()) body += ",\n";
        body += format_text("\"%j\":{\"domain\":%j,\"name\":%j,\"type\":%j,\"file\":%j}",
                            {format_arg_int(id), format_arg_int(domain), format_arg_str(mohs::rows.get(id, mohs::name)),
                             format_arg_str(mohs::rows.get(id, mohs::type)),
                             format_arg_str(mohs::rows.get(id, mohs::file))});
    }
    reply = "{" + body + "}";
}

void json_domains(http_request& c, str& reply) {
    resource_scope scope("load-domains");
    if (!system_admin_level(c.get_session())) return;
    str body;
    for (int id = domains::rows.first(); id > 0; id = domains::rows.next(id)) {
        if (!body.empty()) body += ",\n";
        body += format_text("\"%j\":{\"name\":%j}",
                            {format_arg_int(id), format_arg_str(domains::rows.get(id, domains::name))});
    }
    reply = "{" + body + "}";
}

void json_trunk_names(http_request& c, str& reply) {
    resource_scope scope("list-trunks");
    bool admin = system_admin_level(c.get_session());
    int filter = admin ? 0 : c.tcp.domain_id;
    if (!admin && c.tcp.domain_id == 0) return;
    str body("{\"lo\":{\"name\":\"Loopback\"}");
    str filter_text(filter);
    for (int id = trunks::rows.first(); id > 0; id = trunks::rows.next(id)) {
        if (!(filter == 0 || trunks::rows.get(id, trunks::global) == "true" ||
              trunks::rows.get(id, trunks::domain) == filter_text))
            continue;
        body += format_text(",\"%j\":{\"name\":%j}",
                            {format_arg_int(id), format_arg_str(trunks::rows.get(id, trunks::name))});
    }
    reply = body + "}";
}

void json_trunks(http_request& c, str& reply) {
    resource_scope scope("load-trunks");
    str tenant(c.tcp.domain_id);
    str body;
    for (int id = trunks::rows.first(); id > 0; id = trunks::rows.next(id)) {
        if (!(trunks::rows.get(id, trunks::domain) == tenant)) continue;
        auto cell = [id](column col) { return format_arg_str(trunks::rows.get(id, col)); };
        if (!body.empty()) body += ",";
        body += format_text("{\"id\":%j,\"name\":%j,\"type\":%j,\"disabled\":%j,\"account\":%j,\"proxy\":%j,"
                            "\"registrar\":%j,\"direction\":%j,\"ani\":%j,\"global\":%j,\"status1\":%j,"
                            "\"status2\":%j}",
                            {format_arg_int(id), cell(trunks::name), cell(trunks::type), cell(trunks::dis),
                             cell(trunks::reg_account), cell(trunks::outbound_proxy), cell(trunks::reg_registrar),
                             cell(trunks::dir), cell(trunks::remote_party), cell(trunks::global),
                             cell(trunks::status), cell(trunks::minor)});
    }
    reply = "[" + body + "]";
}

void web_json_dispatch(http_request& c, const str& body, int& status, str& reason, str& reply) {
    json_value request = json_value::from_text(body);
    str action = request.get_string(str("action"));
    LOG_WEB(log_webserver, 5, c.tcp.domain_id, format_text("JSON request %s", {format_arg_str(action)}));
    if (action == "dict-load") return json_dict_load(c, request, status, reason, reply);
    if (action == "dict-save") return json_dict_save(c, request, status, reason, reply);
    if (action == "count-recordings") return json_recordings(c, request, true, reply);
    if (action == "load-recordings") return json_recordings(c, request, false, reply);
    if (action == "count-cdr-summary") return json_cdr_summary(c, request, true, reply);
    if (action == "load-cdr-summary") return json_cdr_summary(c, request, false, reply);
    if (action == "load-trunks") return json_trunks(c, reply);
    if (action == "list-trunks") return json_trunk_names(c, reply);
    if (action == "load-domains") return json_domains(c, reply);
    if (action == "load-mohs") return json_mohs(c, request, reply);
    status = 404;
    reason = str("Not Found");
}
