#include "integrations/soap/soap_conferences.h"
#include "calls/hand_over.h"
#include "config/account_delete.h"
#include "config/account_hooks.h"
#include "config/columns/schedules.h"
#include "config/columns/user_alias.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "features/codes/scheduled_calls.h"
#include "features/group/conference_schedules.h"
#include "integrations/soap/soap_requests.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

struct conference_parameters {
    str domain, extension, id, room, date, start, end, participants, numbers, initiate, record, name;
};

conference_parameters read_parameters(const str& content) {
    conference_parameters p;
    for (const soap_child& c : soap_children(content, soap_names::lower_cased)) {
        if (c.name == "domain") p.domain = c.value;
        else if (c.name == "extension") p.extension = c.value;
        else if (c.name == "id") p.id = c.value;
        else if (c.name == "room") p.room = c.value;
        else if (c.name == "date") p.date = c.value;
        else if (c.name == "starttime") p.start = c.value;
        else if (c.name == "endtime") p.end = c.value;
        else if (c.name == "participants") p.participants = c.value;
        else if (c.name == "numbers") p.numbers = c.value;
        else if (c.name == "initiate") p.initiate = c.value;
        else if (c.name == "record") p.record = c.value;
        else if (c.name == "name") p.name = c.value;
    }
    return p;
}

void log_line(const str& text) {
    if (log_enabled(log_soap, 5)) log_message(log_soap, 5, 0, text);
}

// The moderator: the account of the alias row of exactly that name in the
// tenant (0, logged, when none). tenant is 0 when the name is no tenant's.
int find_moderator(const conference_parameters& p, int& tenant, bool tell_missing_account) {
    tenant = soap_tenant(p.domain);
    if (tenant <= 0) {
        log_line(format_text("Wrong domain %s", {format_arg_str(p.domain)}));
        return 0;
    }
    int alias = user_alias::rows.find(user_alias::domain, str(tenant), user_alias::name, p.extension);
    int moderator = alias > 0 ? user_alias::rows.get(alias, user_alias::user).to_int() : 0;
    if (moderator > 0) return moderator;
    if (alias > 0 && tell_missing_account)
        log_line(format_text("Schedule Conf: Could not find extension %s in domain %s",
                             {format_arg_str(p.extension), format_arg_str(p.domain)}));
    else
        log_line(format_text("Schedule Conf: Could not find %s@%s",
                             {format_arg_str(p.extension), format_arg_str(p.domain)}));
    return 0;
}

// The new time of a given text, else the stored one; a text that names no
// time keeps the stored one instead of moving the meeting to 1970.
uint32_t new_time(int moderator, const str& date, const str& text, uint32_t stored) {
    if (text.empty()) return stored;
    long t = schedule_time_parse(timezone_of_account(moderator), date, text);
    return t > 0 && t <= long(UINT32_MAX) ? uint32_t(t) : stored;
}

}  // namespace

str soap_schedule_conference(const str& content) {
    const char* element = "sns:ScheduleConferenceResponse";
    conference_parameters p = read_parameters(content);
    if (p.domain.empty() || p.extension.empty() || p.room.empty() || p.start.empty() || p.end.empty() ||
        p.participants.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_index(0));
    }
    int tenant = 0;
    int moderator = find_moderator(p, tenant, false);
    if (moderator <= 0) return soap_response(element, soap_index(0));
    int schedule = conference_create(str(moderator), p.room, p.date, p.start, p.end, p.name, p.participants, p.numbers,
                                     p.record, str("no_mod"), str("no_change"), p.initiate);
    return soap_response(element, soap_index(schedule > 0 ? schedule : 0));
}

str soap_modify_conference(const str& content) {
    const char* element = "sns:ModifyConferenceResponse";
    conference_parameters p = read_parameters(content);
    int id = p.id.to_int();
    if (id == 0 || p.domain.empty() || p.extension.empty()) {
        if (log_enabled(log_soap, 5))
            log_message(log_soap, 5, 0, str("Invalid SOAP message or wrong schedule id"), soap_log_detail(content));
        return soap_response(element, soap_index(id));
    }
    int tenant = 0;
    int moderator = find_moderator(p, tenant, true);
    if (moderator <= 0) return soap_response(element, soap_index(id));
    if (!schedules::rows.exists(id)) {
        log_line(format_text("Schedule Conf: Could not find id %d in domain %s",
                             {format_arg_int(id), format_arg_str(p.domain)}));
        return soap_response(element, soap_index(id));
    }
    if (schedules::rows.get(id, schedules::moderator).to_int() != moderator) return soap_response(element, soap_index(id));
    uint32_t stored_start = schedules::rows.get(id, schedules::start).to_unsigned();
    uint32_t stored_end = schedules::rows.get(id, schedules::end).to_unsigned();
    uint32_t start = new_time(moderator, p.date, p.start, stored_start);
    uint32_t end = new_time(moderator, p.date, p.end, stored_end);
    bool times_changed = start != stored_start || end != stored_end;

    bool initiating = schedules::rows.get(id, schedules::initiate_call) == "true";
    bool removed = false;
    if (initiating && (times_changed || p.initiate == "false")) {
        scheduled_call_remove(moderator, str("conf_join"), id);
        removed = true;
    }
    if ((p.initiate == "true" && (!initiating || removed)) || (p.initiate.empty() && removed)) {
        str numbers = p.numbers.empty() ? schedules::rows.get(id, schedules::numbers) : p.numbers;
        for (const str& number : str_split_list(numbers, ' '))
            scheduled_call_add(usec_time::from_seconds(start), moderator, str("conf_join"),
                               account_normalize_phone_number(tenant, number), str(id));
    }
    if (!p.name.empty()) schedules::rows.set(id, schedules::name, p.name, true, true);
    if (!p.room.empty()) {
        // A room that is no conference room is ignored like one not found.
        int room = account_find_by_alias(tenant, p.room);
        if (room > 0 && account_is_conference(room)) schedules::rows.set(id, schedules::id, str(room), true, true);
    }
    if (times_changed) {
        schedules::rows.set(id, schedules::start, str(unsigned(start)), true, true);
        schedules::rows.set(id, schedules::end, str(unsigned(end)), true, true);
    }
    if (!p.record.empty()) schedules::rows.set(id, schedules::record, p.record, true, true);
    if (!p.initiate.empty()) schedules::rows.set(id, schedules::initiate_call, p.initiate, true, true);
    if (!p.participants.empty()) {
        schedules::rows.set(id, schedules::emails, p.participants, true, true);
        conference_invitations_send(id);
    }
    return soap_response(element, soap_index(id));
}

str soap_delete_conference(const str& content) {
    const char* element = "sns:DeleteConferenceResponse";
    conference_parameters p = read_parameters(content);
    int id = p.id.to_int();
    if (id == 0 || p.domain.empty() || p.extension.empty()) {
        if (log_enabled(log_soap, 5))
            log_message(log_soap, 5, 0, str("Invalid SOAP message or wrong schedule id"), soap_log_detail(content));
        return soap_response(element, soap_index(id));
    }
    int tenant = 0;
    int moderator = find_moderator(p, tenant, false);
    if (moderator <= 0) return soap_response(element, soap_index(id));
    if (!schedules::rows.exists(id)) {
        log_line(format_text("Schedule Conf: Could not find %d at domain %s",
                             {format_arg_int(id), format_arg_str(p.domain)}));
        return soap_response(element, soap_index(id));
    }
    if (schedules::rows.get(id, schedules::moderator).to_int() == moderator) scheduled_conference_delete(id);
    return soap_response(element, soap_index(id));
}
