#include "rest/conference_bookings.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/schedules.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "calls/call_records.h"
#include "features/group/conference_call.h"
#include "features/group/conference_schedules.h"
#include "features/codes/scheduled_calls.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/json.h"
#include <algorithm>
#include <vector>

namespace {

struct keyed_record {
    str key;
    int64_t order = 0;
    int id = 0;
};

// The records of one page, joined, and the count of all that passed the search.
str page_json(const std::vector<str>& records, const str& page, const str& size) {
    int64_t p = page.empty() ? 1 : page.to_long(), n = size.empty() ? 25 : size.to_long();
    int64_t skip = (p - 1) * n;
    str out = "{\"records\":[";
    int64_t taken = 0;
    for (size_t i = 0; i < records.size(); i++) {
        if (skip > 0 && int64_t(i) < skip) continue;
        if (n >= 0 && taken >= n) break;
        if (taken++) out += ',';
        out += records[i];
    }
    return out + format_text("],\"total\":%d}", {format_arg_int64(int64_t(records.size()))});
}

bool owns(int schedule, int account) { return schedules::rows.get(schedule, schedules::moderator).to_int() == account; }

str rooms_json(int tenant, const str& search, const str& page, const str& size) {
    std::vector<keyed_record> rooms;
    for (int room : accounts_find_active(users_domain, str(tenant), users_type, conferences_table_name)) {
        if (account_setting(room, conferences::type) != "scheduled") continue;
        str key = account_display_name(room).to_lower();
        if (!search.empty() && key.find(search) < 0) continue;
        rooms.push_back({key, 0, room});
    }
    std::stable_sort(rooms.begin(), rooms.end(), [](const keyed_record& a, const keyed_record& b) { return a.key < b.key; });
    std::vector<str> records;
    for (const keyed_record& r : rooms)
        records.push_back(format_text("{\"number\":%j,\"name\":%j}", {format_arg_str(account_name(r.id)),
                                                                       format_arg_str(account_display_name(r.id))}));
    return page_json(records, page, size);
}

str bookings_json(int account, const str& search, const str& page, const str& size) {
    std::vector<keyed_record> rows;
    for (int row : schedules::rows.find_all(schedules::moderator, str(account))) {
        if (!search.empty() && schedules::rows.get(row, schedules::name).to_lower().find(search) < 0) continue;
        rows.push_back({str(), schedules::rows.get(row, schedules::start).to_long(), row});
    }
    std::sort(rows.begin(), rows.end(), [](const keyed_record& a, const keyed_record& b) {
        return a.order != b.order ? a.order < b.order : a.id < b.id;
    });
    std::vector<str> records;
    for (const keyed_record& r : rows) {
        int row = r.id;
        records.push_back(format_text(
            "{\"id\":%d,\"name\":%j,\"room\":%j,\"start\":%s,\"end\":%s,\"emails\":%j,\"numbers\":%j,\"mpin\":%j,"
            "\"upin\":%j,\"enter\":%j,\"exit\":%j,\"record\":%s,\"initiate\":%s}",
            {format_arg_int(row), format_arg_str(schedules::rows.get(row, schedules::name)),
             format_arg_str(account_name(schedules::rows.get(row, schedules::id).to_int())),
             format_arg_str(str(static_cast<unsigned long>(schedules::rows.get(row, schedules::start).to_long()))),
             format_arg_str(str(static_cast<unsigned long>(schedules::rows.get(row, schedules::end).to_long()))),
             format_arg_str(schedules::rows.get(row, schedules::emails)),
             format_arg_str(schedules::rows.get(row, schedules::numbers)),
             format_arg_str(schedules::rows.get(row, schedules::mpin)),
             format_arg_str(schedules::rows.get(row, schedules::upin)), format_arg_str(schedules::rows.get(row, schedules::mod_enter)),
             format_arg_str(schedules::rows.get(row, schedules::mod_exit)),
             format_arg_str(str(schedules::rows.get(row, schedules::record) == "true" ? "true" : "false")),
             format_arg_str(str(schedules::rows.get(row, schedules::initiate_call) == "true" ? "true" : "false"))}));
    }
    return page_json(records, page, size);
}

const char* flag(bool on) { return on ? "true" : "false"; }

// The fields a booking's body may carry; every one optional, so that an
// update names only what it changes.
bool read_booking(const str& body, json_value& v, rest_body_error& error) {
    return rest_body_read(body, rest_body_shape::object,
                          {{"room", rest_field_type::string, field_limit::account_name},
                           {"name", rest_field_type::string},
                           {"start", rest_field_type::number},
                           {"end", rest_field_type::number},
                           {"emails", rest_field_type::string},
                           {"numbers", rest_field_type::string},
                           {"enter", rest_field_type::string},
                           {"exit", rest_field_type::string},
                           {"record", rest_field_type::boolean},
                           {"initiate", rest_field_type::boolean}},
                          v, error);
}

str seconds_text(const json_value& v, const char* name) {
    int64_t t = v.get_int64(str(name));
    return str(static_cast<unsigned long>(t < 0 ? 0 : t));
}

void create(rest_reply& reply, int tenant, int account, const str& body) {
    json_value v;
    rest_body_error error;
    if (!read_booking(body, v, error)) return reply.body_refused(error);
    int room = account_find_by_alias(tenant, v.get_string(str("room")));
    if (room <= 0 || !account_is_conference(room) || account_setting(room, conferences::type) == "call" ||
        v.get_string(str("name")).empty())
        return reply.not_found();
    bool initiate = v.get_bool(str("initiate"), false);
    int64_t start = v.get_int64(str("start"));
    if (start == 0) return reply.not_found();
    int length = account_setting(room, conferences::length).to_int();
    if (length <= 3) length = 6;
    // A booking with one PIN would let anyone in without the other.
    str mpin = schedule_pin_generate(length, room, str());
    str upin = mpin.empty() ? str() : schedule_pin_generate(length, room, mpin);
    if (mpin.empty() || upin.empty()) {
        LOG_AT_WITH_DOMAIN(log_app, 5, tenant, str("Setup conference: No free PIN"));
        return reply.not_found();
    }
    int row = schedules::rows.new_row(false);
    auto put = [&](column field, const str& value) { schedules::rows.set(row, field, value, false, false); };
    put(schedules::id, str(room));
    put(schedules::name, v.get_string(str("name")));
    put(schedules::upin, upin);
    put(schedules::mpin, mpin);
    put(schedules::start, seconds_text(v, "start"));
    put(schedules::end, seconds_text(v, "end"));
    put(schedules::moderator, str(account));
    put(schedules::emails, v.get_string(str("emails")));
    put(schedules::numbers, v.get_string(str("numbers")));
    put(schedules::record, str(flag(v.get_bool(str("record"), false))));
    put(schedules::mod_enter, v.get_string(str("enter")));
    put(schedules::mod_exit, v.get_string(str("exit")));
    put(schedules::initiate_call, str(flag(initiate)));
    schedules::rows.set(row, schedules::status, str("pending"), true, true);
    conference_invitations_send(row);
    if (initiate) schedule_start_calls_plan(row);
    reply.json_ok(str(row));
}

void update(rest_reply& reply, int account, int schedule, const str& body) {
    if (schedule <= 0 || !schedules::rows.exists(schedule) || !owns(schedule, account))
        return reply.unsupported(str("conference"));
    json_value v;
    rest_body_error error;
    if (!read_booking(body, v, error)) return reply.body_refused(error);
    auto put = [&](column field, const str& value) { schedules::rows.set(schedule, field, value, false, false); };
    static const struct {
        const char* member;
        column field;
    } texts[] = {
        {"name", schedules::name}, {"emails", schedules::emails}, {"numbers", schedules::numbers},
        {"enter", schedules::mod_enter}, {"exit", schedules::mod_exit}
    };
    for (const auto& t : texts)
        if (v.has_string(str(t.member))) put(t.field, v.get_string(str(t.member)));
    if (v.has_number(str("start"))) put(schedules::start, seconds_text(v, "start"));
    if (v.has_number(str("end"))) put(schedules::end, seconds_text(v, "end"));
    if (v.has_bool(str("record"))) put(schedules::record, str(flag(v.get_bool(str("record"), false))));
    if (v.has_bool(str("initiate"))) put(schedules::initiate_call, str(flag(v.get_bool(str("initiate"), false))));
    schedules::rows.save_row(schedule, true);
    conference_invitations_send(schedule);
    scheduled_call_remove(account, str("conf_join"), schedule);
    if (schedules::rows.get(schedule, schedules::initiate_call) == "true" &&
        schedules::rows.get(schedule, schedules::start).to_long() != 0)
        schedule_start_calls_plan(schedule);
    reply.json_ok(str("true"));
}

// The caller's participation and the calls of his room: the same conference
// account and the same room key, so that one booking's participants never
// see or mute another booking's room in the same account.
int participation_of(int conference, int account) {
    for (int call : cobjs.find_all(cobj_col::app_account, conference, cobj_col::app_name, str("conference")))
        if (cobjs.get(call, cobj_col::handling_account) == account) return call;
    return 0;
}
bool same_room(int call, int participation) {
    return cobjs.exists(call) && cobjs.get(call, cobj_col::app_name) == "conference" &&
           cobjs.get(call, cobj_col::app_account) == cobjs.get(participation, cobj_col::app_account) &&
           conference_call_room_key(call) == conference_call_room_key(participation);
}

str participants_json(int participation, int account) {
    str out = "[";
    int n = 0;
    for (int call : cobjs.find_all(cobj_col::app_account, cobjs.get(participation, cobj_col::app_account), cobj_col::app_name, str("conference"))) {
        if (!same_room(call, participation) || cobjs.get(call, cobj_col::handling_account) == account) continue;
        double joined = conference_call_join_time(call);
        int64_t micros = int64_t(joined * 1e6 + 0.5);
        if (n++) out += ',';
        out += format_text("{\"id\":%d,\"from\":%j,\"to\":%j,\"start\":%d.%s,\"moderator\":%s,\"muted\":%s}",
                           {format_arg_int(call), format_arg_str(cobjs.get(call, cobj_col::from)),
                            format_arg_str(cobjs.get(call, cobj_col::to)), format_arg_int64(micros / 1000000),
                            format_arg_str(str(micros % 1000000, 6)),
                            format_arg_str(str(flag(conference_call_is_moderator(call)))),
                            format_arg_str(str(flag(conference_call_is_muted(call))))});
    }
    return out + "]";
}

}  // namespace

void rest_conference_list(const rest_call& request, rest_reply& reply) {
    int conference = request.account;
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("conference"));
    str out = "[";
    int n = 0;
    for (int row : schedules::rows.find_all(schedules::id, str(conference))) {
        if (n++) out += ',';
        out += format_text("{\"name\":%j,\"mod\":%j,\"start\":%s,\"end\":%s,\"status\":%j,\"rec\":%j}",
                           {format_arg_str(schedules::rows.get(row, schedules::name)),
                            format_arg_str(account_name(schedules::rows.get(row, schedules::moderator).to_int())),
                            format_arg_str(str(static_cast<unsigned long>(schedules::rows.get(row, schedules::start).to_long()))),
                            format_arg_str(str(static_cast<unsigned long>(schedules::rows.get(row, schedules::end).to_long()))),
                            format_arg_str(schedules::rows.get(row, schedules::status)), format_arg_str(schedules::rows.get(row, schedules::record))});
    }
    reply.json_ok(out + "]");
}

void rest_user_confstat(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    str conf;
    query_args1(request.query, "conf", conf);
    bool ad_hoc = conf == domains::rows.get(tenant, domains::code_conf);
    int conference = ad_hoc ? request.account : account_find_by_alias(tenant, conf);
    int participation = conference > 0 ? participation_of(conference, request.account) : 0;
    if (participation <= 0) return reply.not_found();
    bool may_mute = ad_hoc || !conference_requires_pin(conference) || conference_call_is_moderator(participation);
    if (request.method == "GET") {
        str kind = ad_hoc ? str("open") : account_setting(conference, conferences::type);
        if (kind == "scheduled") return reply.json_ok(format_text("{\"type\":%j}", {format_arg_str(kind)}));
        return reply.json_ok(format_text("{\"type\":%j,\"canmute\":%s,\"participants\":%s}",
                                         {format_arg_str(kind), format_arg_str(str(flag(may_mute))),
                                          format_arg_str(participants_json(participation, request.account))}));
    }
    if (request.method == "POST") {
        json_value v;
        rest_body_error error;
        if (!rest_body_read(request.body, rest_body_shape::object,
                            {{"mute", rest_field_type::boolean, field_limit::free_text, rest_field_need::required},
                             {"id", rest_field_type::number}},
                            v, error))
            return reply.unsupported(str("conference"));
        int call = v.get_int(str("id"));
        if (may_mute && call > 0 && same_room(call, participation)) {
            conference_call_set_muted(call, v.get_bool(str("mute"), false));
            return reply.json_ok(str("true"));
        }
    }
    reply.unsupported(str("conference"));
}

void rest_user_conference(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (request.method == "GET") {
        str type, search, page, size, id;
        query_args5(request.query, "type", type, "search", search, "page", page, "size", size, "id", id);
        search = search.to_lower();
        if (type == "rooms") return reply.json_ok(rooms_json(tenant, search, page, size));
        if (type == "moderator" || type == "participant") {
            int schedule = id.to_int();
            if (schedule <= 0 || !schedules::rows.exists(schedule) || !owns(schedule, request.account))
                return reply.not_found();
            str out;
            rest_json_append(out, conference_invitation_ics(schedule, type == "moderator"));
            return reply.json_ok(out);
        }
        return reply.json_ok(bookings_json(request.account, search, page, size));
    }
    if (request.method == "DELETE") {
        str id;
        query_args1(request.query, "id", id);
        int schedule = id.to_int();
        if (schedule <= 0 || !schedules::rows.exists(schedule) || !owns(schedule, request.account))
            return reply.unsupported(str("conference"));
        scheduled_conference_delete_run(schedule);
        return reply.json_ok(str("true"));
    }
    if (request.method == "POST") {
        str id;
        query_args1(request.query, "id", id);
        if (id.empty()) return create(reply, tenant, request.account, request.body);
        return update(reply, request.account, id.to_int(), request.body);
    }
    reply.unsupported(str("conference"));
}
