#include "rest/account_form_lists.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_delete.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/adrbook_list.h"
#include "config/catalogue.h"
#include "config/columns/conferences.h"
#include "config/columns/extensions.h"
#include "config/columns/mohs.h"
#include "config/columns/schedules.h"
#include "config/columns/srvflags.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/file.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "features/group/conference_call.h"
#include "rest/rest_body.h"
#include "rest/rest_replies.h"
#include "script/script_kept_settings.h"
#include "sip/ring_tones.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/html_text.h"
#include "util/json.h"
#include "util/text.h"
#include "util/timezone.h"
#include "web/adrbook_entry.h"
#include "web/dictionary.h"
#include "web/form_commands.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include <vector>

provider<void(const activesync_form&)> activesync_form_entry("activesync_form_entry", provider_need::required);

namespace {

const str comma(",");

struct page_view {
    http_request& c;
    web_session& session;
    bool edit = false;
    str language;
};

page_view view_of(http_request& c) {
    web_session& s = rest_session(c);
    page_view v{c, s, false, str()};
    v.edit = s.attribute(str("editmode")) == "true";
    v.language = s.attribute(str("lang"));
    if (v.language.empty()) v.language = system_web_language();
    return v;
}

str yes_no(bool b) { return str(b ? "true" : "false"); }

str item_of(const str& section, const str& key) {
    return format_text("%s#%s", {format_arg_str(section), format_arg_str(key)});
}

// A label of the global section's item; in edit mode followed by the item.
str item_label(const page_view& v, const str& item) {
    str label = dict_translate(str("g"), item, v.language);
    return v.edit ? format_text("%s:%s", {format_arg_str(label), format_arg_str(item)}) : label;
}

// The current value of a named setting: the system's, else a cell of the session.
str named_value(const page_view& v, const str& name) {
    int index = setting_index_by_name(name);
    return index < setting_count ? setting_value(index) : web_session_cell_value(&v.session, name);
}

str option(const str& name, const str& value, bool selected) {
    return format_text("{\"name\":%j,\"value\":%j,\"selected\":%j}",
                       {format_arg_str(name), format_arg_str(value), format_arg_str(yes_no(selected))});
}

str unselected_option(const str& name, const str& value) {
    return format_text("{\"name\":%j,\"value\":%j}", {format_arg_str(name), format_arg_str(value)});
}

str list_of(const std::vector<str>& options) {
    str out("{\"list\":[");
    for (size_t i = 0; i < options.size(); i++) {
        if (i) out += ',';
        out += options[i];
    }
    out += "]}";
    return out;
}

// The languages the scripts announce; until they do, the setting of that name.
std::vector<str> announced_languages(const char* name) {
    std::vector<str> out;
    for (const str& code : str_split_list(script_kept_setting(str(name)), ' ')) out.push_back(code);
    return out;
}

str languages_list(const page_view& v, int account, const str& spec) {
    str column = spec.word(1, comma), key = spec.word(3, comma), section = spec.word(4, comma);
    int row = users::rows.get(account, users::id).to_int();
    str current = row > 0 ? extensions::rows.get(row, column_named(extensions::rows, column)) : str();
    str label = dict_translate(dict_parent_section(section), key, v.language);
    if (v.edit) label = format_text("%s:%s#%s", {format_arg_str(label), format_arg_str(section), format_arg_str(key)});
    std::vector<str> options{option(label, str(), current.empty())};
    std::vector<str> codes;
    if (column == "lang_web") codes = web_dictionary_languages();
    else if (column == "lang_audio") codes = announced_languages("languages_audio");
    else if (column == "lang_tones") codes = announced_languages("languages_tones");
    for (const str& code : codes) {
        str name = dict_translate(str("g"), code, v.language);
        if (v.edit) name = format_text("%s:%s", {format_arg_str(name), format_arg_str(code)});
        options.push_back(option(name, code, code == current));
    }
    return list_of(options);
}

str moh_list(const page_view& v, const str& spec) {
    str key = spec.word(3, comma), section = spec.word(4, comma);
    int current = named_value(v, spec.word(1, comma)).to_int();
    str item = key.empty() ? str() : item_of(section, key);
    std::vector<str> options{option(item_label(v, item), str(), current == 0)};
    str tenant(rest_signed_in_tenant(v.c));
    for (int row = mohs::rows.first(); row > 0; row = mohs::rows.next(row)) {
        str domain = mohs::rows.get(row, mohs::domain);
        if (!domain.empty() && domain != tenant) continue;
        options.push_back(option(mohs::rows.get(row, mohs::name), str(row), row == current));
    }
    return list_of(options);
}

str melody_list(const page_view& v, const str& spec) {
    str current = named_value(v, spec.word(1, comma)), key = spec.word(2, comma);
    str description = setting_value(setting_ring_description);
    std::vector<str> options;
    if (!key.empty()) options.push_back(unselected_option(item_label(v, item_of(description, key)), str()));
    for (const str& name : ring_melody_names()) {
        str label = dict_lookup_in_parent(description, name, v.language);
        options.push_back(option(label.empty() ? name : label, name, name == current));
    }
    return list_of(options);
}

str flag_list(const page_view& v, int tenant, int account, const str& spec) {
    str current = account_setting(account, spec.word(1, comma)), section = spec.word(5, comma);
    std::vector<str> options{unselected_option(item_label(v, item_of(section, spec.word(2, comma))), str()),
                             option(item_label(v, item_of(section, spec.word(3, comma))), str("specify"),
                                    current == "specify")};
    for (int flag : accounts_find_active(users_type, str("srvflags"), users_domain, str(tenant)))
        options.push_back(option(srvflags::rows.get(users::rows.get(flag, users::id).to_int(), srvflags::display),
                                 str(flag), current.to_int() == flag));
    return list_of(options);
}

str adrbook_list(const page_view& v, const str& spec) {
    int size = spec.word(2, comma).to_int();
    if (size < 1) {
        size = v.session.attribute(str("maxlen")).to_int();
        if (size < 1) size = 10;
    }
    return adrbook_list_json(rest_signed_in_tenant(v.c), rest_signed_in_account(v.c), v.session.attribute(str("search")), size, 0,
                             spec.word(1, comma) == "true");
}

bool matches(const str& field, const str& search) { return search.empty() || field.to_lower().find(search) >= 0; }

str synced_contacts(int account, const str& spec) {
    str search = spec.word(2, comma).to_lower();
    std::vector<str> items;
    for (int row : syncedcontacts::rows.find_all(syncedcontacts::user, str(account))) {
        if (row <= 0) continue;
        str number = syncedcontacts::rows.get(row, syncedcontacts::number);
        str first = syncedcontacts::rows.get(row, syncedcontacts::first);
        str name = syncedcontacts::rows.get(row, syncedcontacts::name);
        if (!matches(number, search) && !matches(first, search) && !matches(name, search)) continue;
        items.push_back(format_text(
            "{\"id\":%j,\"firstname\":%j,\"lastname\":%j,\"number\":%j,\"number2\":%j,\"mobile\":%j,\"type\":%j}",
            {format_arg_str(str(row)), format_arg_str(first), format_arg_str(name), format_arg_str(number),
             format_arg_str(syncedcontacts::rows.get(row, syncedcontacts::number2)),
             format_arg_str(syncedcontacts::rows.get(row, syncedcontacts::mobile)),
             format_arg_str(syncedcontacts::rows.get(row, syncedcontacts::type))}));
    }
    return list_of(items);
}

str greeting_files(int account) {
    std::vector<str> names;
    str id(account);
    auto add = [&](const str& path, const char* name) {
        if (file_not_empty(path)) names.push_back(format_text("%j", {format_arg_str(str(name))}));
    };
    add(str("recordings/name") + id + ".wav", "name");
    const char* personal[] = {"personal1", "personal2", "personal3", "personal4", "personal5"};
    for (int i = 1; i <= 5; i++) add(format_text("recordings/personal%s-%d.wav", {format_arg_str(id), format_arg_int(i)}), personal[i - 1]);
    add(str("recordings/ringback") + id + ".wav", "ringback");
    return list_of(names);
}

// ---- scheduled conferences ----

str conference_rooms(const page_view& v, int tenant, const str& spec) {
    std::vector<str> options;
    for (int room : accounts_find_active(users_type, str("conferences"), users_domain, str(tenant))) {
        int row = users::rows.get(room, users::id).to_int();
        if (conferences::rows.get(row, conferences::type) != "scheduled") continue;
        str name = account_name(room), title = conferences::rows.get(row, conferences::name);
        str label = title.empty() ? name
                                  : format_text("%s (%s)", {format_arg_str(html_escape_text(title)), format_arg_str(name)});
        options.push_back(format_text("{\"name\":%j,\"value\":%j,\"selected\":\"false\"}",
                                      {format_arg_str(label), format_arg_str(name)}));
    }
    if (options.empty()) {
        str section = spec.word(4, comma);
        str label = dict_translate(section.empty() ? str("g") : section, spec.word(3, comma), v.language);
        options.push_back(format_text("{\"name\":%j,\"value\":\"-\",\"selected\":\"false\"}",
                                      {format_arg_str(html_escape_text(label))}));
    }
    return list_of(options);
}

// month/day/year time of the start in the zone.
str start_display(const str& start, const str& zone) {
    str text = format_time_numeric_weekday(start.to_long(), zone);
    str year = text.word(0, str(" ")), month = text.word(1, str(" ")), day = text.word(2, str(" "));
    str time = text.word(3, str(" "));
    return format_text("%s/%s/%s %s", {format_arg_str(month), format_arg_str(day), format_arg_str(year), format_arg_str(time)});
}

str user_conferences(int tenant, int account) {
    str zone = timezone_of_account(account);
    int64_t limit = int64_t(usec_time::now().seconds()) - setting_value(setting_conf_expiry).to_long();
    str location = conference_recording_location(tenant);
    str filelink;
    if (!location.empty() && file_not_empty(location))
        filelink = format_text("<audio controls preload=\"none\"><source src=\"playback.wav?file=%s\" type=\"audio/wav\"></audio>",
                               {format_arg_str(url_encode(location))});
    std::vector<str> entries;
    for (int row : schedules::rows.find_all(schedules::moderator, str(account))) {
        str start = schedules::rows.get(row, schedules::start);
        bool recorded = schedules::rows.get(row, schedules::record) == "true";
        int64_t end = schedules::rows.get(row, schedules::end).to_long();
        if (!start.empty() && end < limit && !recorded) {
            LOG_AT_WITH_DOMAIN(log_app, 6, tenant,
                               format_text("Deleting expired conference %s",
                                           {format_arg_str(schedules::rows.get(row, schedules::name))}));
            scheduled_conference_delete(row);
            continue;
        }
        entries.push_back(format_text(
            "{\"confid\":%j,\"name\":%j,\"recording\":%j,\"initcall\":%j,\"display\":%j,\"username\":%j,\"modpin\":%j,"
            "\"userpin\":%j,\"filelink\":%j}",
            {format_arg_str(str(row)), format_arg_str(schedules::rows.get(row, schedules::name)),
             format_arg_str(str(recorded ? " (R)" : "")),
             format_arg_str(str(schedules::rows.get(row, schedules::initiate_call) == "true" ? " (A)" : "")),
             format_arg_str(start_display(start, zone)),
             format_arg_str(account_name(schedules::rows.get(row, schedules::id).to_int())),
             format_arg_str(schedules::rows.get(row, schedules::mpin)),
             format_arg_str(schedules::rows.get(row, schedules::upin)), format_arg_str(filelink)}));
    }
    return list_of(entries);
}

// Only the moderator deletes its conference; any answer is "{}".
void delete_conference(rest_reply& reply, int tenant, int account, const str& body) {
    json_value object = json_value::from_text(body);
    if (object.type() == json_type_object && object.has_string(str("confid"))) {
        int row = object.get_string(str("confid")).to_int();
        if (row > 0 && schedules::rows.exists(row) && schedules::rows.get(row, schedules::moderator).to_int() == account)
            scheduled_conference_delete(row);
        else
            LOG_WEB(log_webserver, 2, tenant, str("Cannot delete conference because ID does not match moderator ID"));
    }
    reply.json_ok(str("{}"));
}

str list_answer(http_request& c, int tenant, int account, const str& spec) {
    page_view v = view_of(c);
    str kind = spec.word(0, comma);
    if (kind == "list_languages") return languages_list(v, account, spec);
    if (kind == "list_timezones") {
        str zones = timezone_option_list(&v.session, spec.word(1, comma), spec.word(2, comma), v.language);
        return str("{\"list\":[") + zones + "]}";
    }
    if (kind == "list_moh") return moh_list(v, spec);
    if (kind == "list_melodies") return melody_list(v, spec);
    if (kind == "list_flags") return flag_list(v, tenant, account, spec);
    if (kind == "list_adrbook") return adrbook_list(v, spec);
    if (kind == "list_actsync") return synced_contacts(account, spec);
    if (kind == "list_identity")
        return format_text("{\"user\":%j,\"userid\":%j}", {format_arg_str(account_name(account)), format_arg_str(str(account))});
    if (kind == "list_greeting_files") return greeting_files(account);
    if (kind == "list_confrooms") return conference_rooms(v, tenant, spec);
    if (kind == "list_confs") return user_conferences(tenant, account);
    return str("{}");
}

void save_form(http_request& c, rest_reply& reply, int tenant, int account, const str& body) {
    json_value object;
    rest_body_error error;
    if (!rest_body_read(body, rest_body_shape::object, {{"list", rest_field_type::array}}, object, error))
        return reply.body_refused(error);
    std::map<str, str> form;
    for (const json_value& item : object.get_array(str("list")).array_items()) {
        if (item.type() != json_type_object || !item.has_string(str("name")) || !item.has_string(str("value"))) continue;
        str name = item.get_string(str("name"));
        str value = item.get_string(str("value")).trim(str(" \t\r\n"));
        if (form_has_field(form, name)) form[name] += str(" ") + value;
        else form[name] = value;
    }
    if (!form.empty()) save_form_data(c, form, str(tenant), str(account));
    reply.json_ok(str("{}"));
}

str field(const std::map<str, str>& form, const char* name) {
    auto it = form.find(str(name));
    return it == form.end() ? str() : it->second;
}

// The address-book form of an account's pages: a personal entry of the
// account, new unless "id" names one of its own.
void add_adrbook_entry(http_request& c, const std::map<str, str>& form, int tenant, int account) {
    adrbook_entry_values v;
    struct member {
        const char* name;
        str& value;
    } members[] = {
        {"number", v.number},   {"mobile", v.mobile},     {"fax", v.fax},         {"first", v.first},
        {"last", v.last},       {"type", v.type},         {"cmc", v.cmc},         {"comment", v.comment},
        {"speed", v.speed},     {"email", v.email},       {"company", v.company}, {"position", v.position},
        {"melody", v.melody},   {"category", v.category},
    };
    for (member& m : members) m.value = field(form, m.name);
    v.dnc = field(form, "dnc") == "true";
    str id = field(form, "id");
    if (account_domain_id(account) != tenant) return;
    adrbook_entry_save_personal(rest_event_origin(c), tenant, account, id.empty() ? str("0") : id, v);
}

}  // namespace

bool form_has_field(const std::map<str, str>& form, const str& name) { return form_command_present(form, name); }

void save_form_data(http_request& c, const std::map<str, str>& form, const str& tenant, const str& account) {
    if (form_has_field(form, str("addadrbook"))) return add_adrbook_entry(c, form, tenant.to_int(), account.to_int());
    if (form_has_field(form, str("searchadrbook"))) {
        web_session& s = rest_session(c);
        s.attributes[str("search")] = field(form, "search");
        s.attributes[str("maxlen")] = field(form, "maxlen");
        return;
    }
    if (form_has_field(form, str("activesync"))) {
        str user = field(form, "actsync_username"), password = field(form, "actsync_password");
        if (user.empty() || password.empty()) return;
        activesync_form f;
        f.tenant = tenant;
        f.account = account;
        f.user = user;
        f.password = password;
        f.address = field(form, "actsync_address");
        f.check_certificate = field(form, "actsync_cert") != "false";
        f.calendar = field(form, "actsync_calendar") == "true";
        f.room = field(form, "actsync_room");
        f.timer_minutes = field(form, "actsync_timer");
        activesync_form_entry(f);
    }
}

void rest_account_lists(const rest_call& request, rest_reply& reply) {
    const str& spec = request.segment(6);
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method == "GET")
        return reply.json_ok(list_answer(request.connection, request.tenant, request.account, spec));
    if (request.method == "POST" || request.method == "PUT") {
        if (spec.word(0, comma) == "saveform")
            return save_form(request.connection, reply, request.tenant, request.account, request.body);
        if (spec.word(0, comma) == "delete_conf")
            return delete_conference(reply, request.tenant, request.account, request.body);
        return reply.json_ok(str("{}"));
    }
    reply.unsupported_text(str("REST: Unsupported call for domain admins"));
}
