#include "rest/domain_macs.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/btmpl.h"
#include "config/columns/macs.h"
#include "config/columns/registrations.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/mac_assign.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "sip/sip_services.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/random.h"
#include "util/text.h"
#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

str extension_names(int row) {
    str out;
    for (const str& id : str_split(macs::rows.get(row, macs::user), ' ', -1)) {
        if (id.empty()) continue;
        if (!out.empty()) out += ',';
        rest_json_append(out, account_name(id.to_int()));
    }
    return out;
}

str template_name(int row) {
    int templ = macs::rows.get(row, macs::templ).to_int();
    return templ > 0 ? btmpl::rows.get(templ, btmpl::name) : str();
}

void one_phone(rest_reply& reply, const str& adr) {
    int row = macs::rows.find_first(macs::adr, mac_lookup_key(adr));
    if (row <= 0) row = macs::rows.find_first(macs::adr, adr);
    if (row <= 0) return reply.not_found();
    str password = setting_value(setting_rest_show_passwords) == "true" ? macs::rows.get(row, macs::pass) : str();
    reply.json_ok(format_text(
        "{\"password\":%j,\"address\":%j,\"extensions\":[%s],\"template\":%j,\"vendor\":%j,\"model\":%j,"
        "\"version\":%j,\"rps\":%j,\"siptrans\":%j,\"provadr\":%j,\"pin\":%j,\"name\":%j,\"refresh\":%j,"
        "\"pnp\":%j,\"buttons\":%j}",
        {format_arg_str(password), format_arg_str(macs::rows.get(row, macs::adr)), format_arg_str(extension_names(row)),
         format_arg_str(template_name(row)), format_arg_str(macs::rows.get(row, macs::vendor)),
         format_arg_str(macs::rows.get(row, macs::model)), format_arg_str(macs::rows.get(row, macs::version)),
         format_arg_str(macs::rows.get(row, macs::rps)), format_arg_str(macs::rows.get(row, macs::siptrans)),
         format_arg_str(macs::rows.get(row, macs::prov)), format_arg_str(macs::rows.get(row, macs::macpin)),
         format_arg_str(macs::rows.get(row, macs::name)), format_arg_str(macs::rows.get(row, macs::refresh)),
         format_arg_bool(device_pairing_open(row)), format_arg_bool(!macs::rows.get(row, macs::buttons).empty())}));
}

void list_phones(rest_reply& reply, int tenant, const str& page, const str& size) {
    int per_page = size.empty() ? 10 : size.to_int();
    int_set rows = macs::rows.find_all(macs::domain, str(tenant));
    if (per_page == 0) return reply.json_ok(str(int(rows.size())));
    // The list is sorted at every request: the first sixteen bytes of each
    // address as two numbers decide the comparisons of MAC texts without
    // reading them again.
    struct entry {
        uint64_t high, low;
        const str* adr;
        int row;
    };
    std::vector<entry> entries;
    entries.reserve(rows.size());
    int adr_column = macs::rows.column_index(macs::adr);
    for (int row : rows) {
        const str& adr = macs::rows.cell_at(row, adr_column);
        const char* text = adr.data();
        int length = adr.length();
        uint64_t word[2] = {0, 0};
        for (int i = 0; i < 16; i++) word[i / 8] = word[i / 8] << 8 | (i < length ? uint8_t(text[i]) : 0);
        entries.push_back({word[0], word[1], &adr, row});
    }
    // Equal addresses: the newer row (larger id) comes first and hides the rest.
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        if (a.adr->length() > 16 || b.adr->length() > 16)
            if (int c = a.adr->compare(*b.adr)) return c < 0;
        return a.row > b.row;
    });
    long start = page.empty() ? 0 : (long(page.to_int()) - 1) * per_page;
    str out;
    long index = 0;
    int emitted = 0;
    for (size_t i = 0; i < entries.size() && emitted < per_page; i++) {
        if (i > 0 && entries[i].high == entries[i - 1].high && entries[i].low == entries[i - 1].low &&
            entries[i].adr->equals(*entries[i - 1].adr))
            continue;
        if (index++ < start) continue;
        int row = entries[i].row;
        if (!out.empty()) out += ',';
        out += format_text(
            "{\"address\":%j,\"extensions\":[%s],\"template\":%j,\"vendor\":%j,\"model\":%j,\"version\":%j,"
            "\"rps\":%j,\"siptrans\":%j,\"provadr\":%j,\"pin\":%j,\"name\":%j,\"refresh\":%j,"
            "\"registrations\":%j,\"pnp\":%j,\"buttons\":%j}",
            {format_arg_str(*entries[i].adr), format_arg_str(extension_names(row)), format_arg_str(template_name(row)),
             format_arg_str(macs::rows.get(row, macs::vendor)), format_arg_str(macs::rows.get(row, macs::model)),
             format_arg_str(macs::rows.get(row, macs::version)), format_arg_str(macs::rows.get(row, macs::rps)),
             format_arg_str(macs::rows.get(row, macs::siptrans)), format_arg_str(macs::rows.get(row, macs::prov)),
             format_arg_str(macs::rows.get(row, macs::macpin)), format_arg_str(macs::rows.get(row, macs::name)),
             format_arg_str(macs::rows.get(row, macs::refresh)), format_arg_int(registrations::rows.count(registrations::un, *entries[i].adr)),
             format_arg_bool(device_pairing_open(row)), format_arg_bool(!macs::rows.get(row, macs::buttons).empty())});
        emitted++;
    }
    reply.json_ok("[" + out + "]");
}

void change_phone(const rest_call& request, rest_reply& reply) {
    // A cut body could still ask to delete the phone: the whole body is read first.
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object, {}, json, error) ||
        !rest_members_check(json,
                            {{"password", rest_field_type::string_or_boolean},
                             {"pin", rest_field_type::string_or_boolean},
                             {"mac", rest_field_type::string, field_limit::free_text}},
                            error))
        return reply.body_refused(error);
    if (!json.has_string(str("mac"))) return reply.json_ok(str("false"));
    str given = json.get_string(str("mac"));
    // The stored form first; a row written before the start-up migration ran
    // may still hold the text as it was typed.
    int row = macs::rows.find_first(macs::adr, mac_lookup_key(given), macs::domain, str(request.tenant));
    if (row <= 0) row = macs::rows.find_first(macs::adr, given, macs::domain, str(request.tenant));
    if (row <= 0) return reply.json_ok(str("false"));
    str mac = macs::rows.get(row, macs::adr);
    if (json.has_bool(str("password")) && !json.get_bool(str("password"), true)) {
        user2mac_replace(row, macs::rows.get(row, macs::user), str());
        extlog_add_for_domain(request.tenant, request.origin(), format_text("Delete MAC %s", {format_arg_str(mac)}));
        macs::rows.delete_row(row);
        phone_forgotten.emit(request.tenant, mac);
        rps_notify_macs(request.tenant, mac, false);
        return reply.json_ok(str("true"));
    }
    bool changed = false;
    auto set = [&](column cell, const str& value) {
        macs::rows.set(row, cell, value, false, false);
        changed = true;
    };
    if (json.has_bool(str("password"))) set(macs::pass, random_base36_string(16));
    if (json.has_bool(str("pin"))) set(macs::macpin, random_string_from_alphabet(6, str("0123456789")));
    struct member {
        const char* name;
        column cell;
    };
    const member strings[] = {{"vendor", macs::vendor},     {"model", macs::model}, {"version", macs::version},
                              {"password", macs::pass},     {"pin", macs::macpin},  {"rps", macs::rps},
                              {"siptrans", macs::siptrans}, {"refresh", macs::refresh}, {"name", macs::name}};
    for (const member& m : strings)
        if (json.has_string(str(m.name))) set(m.cell, json.get_string(str(m.name)));
    if (json.has_string(str("extensions"))) {
        mac_set_extensions(request.tenant, row, json.get_string(str("extensions")));
        changed = true;
    }
    if (changed) {
        extlog_add_for_domain(request.tenant, request.origin(), format_text("Update MAC %s", {format_arg_str(mac)}));
        macs::rows.save_row(row, true);
    }
    reply.json_ok(str(changed ? "true" : "false"));
}

}  // namespace

void mac_set_extensions(int tenant, int mac_row, const str& names) {
    std::vector<str> kept;
    for (const str& piece : str_split(names, ' ', -1)) {
        int account = account_find_by_alias(tenant, piece);
        if (account > 0 && (account_is_extension(account) || account_is_door(account))) kept.push_back(str(account));
    }
    str list = str_join(kept, ' ');
    str old = macs::rows.get(mac_row, macs::user);
    if (list == old) return;
    macs::rows.set(mac_row, macs::user, list, false, false);
    user2mac_replace(mac_row, old, list);
}

void rest_domain_macs(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") {
        str adr, page, size;
        query_args3(request.query, "adr", adr, "page", page, "size", size);
        if (!adr.empty() && request.system_admin()) return one_phone(reply, adr);
        return list_phones(reply, request.tenant, page, size);
    }
    if (request.method == "POST") return change_phone(request, reply);
    reply.unsupported(str("domain admins"));
}
