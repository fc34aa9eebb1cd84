#include "features/group/paging_call.h"
#include "calls/call_callbacks.h"
#include "clients/action_url.h"
#include "clients/email_compose.h"
#include "clients/email_texts.h"
#include "core/clock.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_limits.h"
#include "calls/call_phases.h"
#include "calls/call_port_glue.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_shared.h"
#include "calls/emergency_calls.h"
#include "calls/leg_responses.h"
#include "calls/ring_devices.h"
#include "calls/trunk_headers.h"
#include "config/account_numbers.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/audiofiles.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/locations.h"
#include "config/columns/messages.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "config/time_policy.h"
#include "features/call_history.h"
#include "features/group/hoot_queue.h"
#include "sip/address_texts.h"
#include "util/date_format.h"
#include "features/voicemail/message_records.h"
#include "sip/call_port_interface.h"
#include "sip/leg_control.h"
#include "sip/name_addr.h"
#include "sip/registration_contacts.h"
#include "sip/uri.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <map>
#include <vector>

namespace {

const str col_id("id"), col_ext("ext"), col_ref("ref"), col_state("state"), col_leg("leg"), col_reg("reg"),
    col_to("to"), col_from("from");

std::vector<str> words(const str& text) {
    std::vector<str> out;
    for (const str& w : str_split(text, ' ', -1))
        if (!w.empty()) out.push_back(w);
    return out;
}

std::vector<str> member_ids(const str& members) {
    std::vector<str> out;
    for (const str& w : str_split(members, '\t', -1))
        if (!w.empty()) out.push_back(w);
    return out;
}

int hoot_row(int account) {
    if (!account_is_hoot(account)) return 0;
    return users::rows.get(account, users::id).to_int();
}

str hoot_cell(int account, column field) {
    int row = hoot_row(account);
    return row ? hoots::rows.get(row, field) : str();
}

bool is_integer_text(const str& text) {
    int i = 0, n = text.length();
    while (i < n && text.at(i) == ' ') i++;
    if (i < n && (text.at(i) == '-' || text.at(i) == '+')) i++;
    int digits = 0;
    while (i < n && text.at(i) >= '0' && text.at(i) <= '9') {
        i++;
        digits++;
    }
    while (i < n && text.at(i) == ' ') i++;
    return digits > 0 && i == n;
}

// Page-message files live one hour after their recording started.
std::map<int, timer>& page_timers() {
    static std::map<int, timer> timers;
    return timers;
}

void page_timer_fired(int message_id) { page_file_expired(message_id); }

void ignore_dtmf(call_object&, int, const str&) {}

}  // namespace

namespace {

bool paging_cell(const void* state, const call_object& record, int n, str& out) {
    const paging_state& s = *static_cast<const paging_state*>(state);
    switch (n) {
    case 1: return call_app_kept_text(s.members, record.app_cell1, out);
    case 2:
        if (!s.pending_counted) return false;
        return call_app_kept_text(str(s.pending), record.app_cell2, out);
    case 3: return call_app_kept_text(s.message, record.app_cell3, out);
    case 4: return call_app_kept_text(s.page_file, record.app_cell4, out);
    default: return false;
    }
}

bool paging_set_cell(void* state, int n, const str& value) {
    paging_state& s = *static_cast<paging_state*>(state);
    switch (n) {
    case 1: s.members = value; return true;
    case 2:
        // Until the page counts again, the written text itself answers.
        s.pending = value.to_int();
        s.pending_counted = false;
        return true;
    case 3: s.message = value; return true;
    case 4: s.page_file = value; return true;
    default: return false;
    }
}

}  // namespace

const call_app_state_kind paging_state::kind{paging_cell, paging_set_cell, call_app_destroy<paging_state>};

paging_state::paging_state(const call_object& record)
    : members(record.app_cell1), pending(record.app_cell2.to_int()), message(record.app_cell3), page_file(record.app_cell4) {}

namespace {

const str page_phase_texts[] = {str(),    str("n"),  str("i"),   str("a"),   str("s"),  str("d"),
                                str("pr"), str("dr"), str("ps"), str("ps1"), str("2r"), str("tt")};

}  // namespace

page_phase page_phase_of(const str& text) { return call_app_phase_of<page_phase>(page_phase_texts, text); }

const str& page_phase_text(page_phase phase) { return page_phase_texts[int(phase)]; }

paging_call::paging_call(call_object& record_)
    : record(record_), call(record_.row), leg(record_.primary_leg), account(record_.app_account),
      kept(call_app_state_of<paging_state>(record_)), members(kept->members), pending(kept->pending),
      message(kept->message), page_file(kept->page_file) {
    call_id = leg ? legs.get(leg, leg_col::port_key) : str();
    domain = account_domain_id(account);
    if (!domain) domain = cobj_domain(call);
}

page_phase paging_call::state() const { return page_phase_of(record.app_phase); }

void paging_call::store_state(page_phase phase) {
    call_app_store_phase(record, page_phase_text(phase));
}

const str& paging_call::files() const { return record.app_prompts; }

void paging_call::set_files(const str& list) {
    call_app_store_prompts(record, list);
}

bool paging_call::on_answer(int leg_id, const leg_response& response) {
    on_member_answered(response.id.empty() ? legs.get(leg_id, leg_col::port_key) : response.id);
    return true;
}

void paging_call::on_failure(int leg_id, int, const leg_response&) { on_member_failed(legs.get(leg_id, leg_col::port_key)); }

str paging_call::cell(column field) const { return hoot_cell(account, field); }

void paging_call::log(int level, const str& text) const { cobj_log(call, log_app, level, domain, text, str()); }

void paging_call::hangup(int code, const char* reason) { cobj_hangup(call, code, str(reason), false); }

bool paging_call::playable(const str& file) const {
    if (cell(hoots::announce) == "false") return false;
    return !file.empty() && file_size(file) > 0;
}

str paging_call::prompt_file(column field, const char* fallback, const str& port_key) const {
    str id = cell(field);
    if (is_integer_text(id)) {
        int row = id.trim(' ').to_int();
        str name = row > 0 && audiofiles::rows.exists(row) ? audiofiles::rows.get(row, audiofiles::name) : str();
        if (!name.empty() && file_size(name) > 0) return name;
    }
    return leg_expand_prompt(port_key, str(fallback));
}

str paging_call::begin_prompt(const str& port_key) const {
    return prompt_file(hoots::start_page_audio, "$m/page_begin.wav", port_key);
}

str paging_call::end_prompt(const str& port_key) const {
    return prompt_file(hoots::end_page_audio, "$m/page_end.wav", port_key);
}

void paging_call::answer_with_prompt(const str& file) {
    leg_set_code_and_play(leg, call_id, file, false, true, true, str(), 200, str("Ok"), false);
}

void paging_call::start_page() {
    members = str();
    cobj_set_phase(call, str());
    if (leg) cobj_hangup_other_legs(call, leg, 486, str("Busy Here"));
    cobj_set_state(call, str("idle"));
    cobj_set_phase(call, str("dr"));
    kept->set_pending(0);
    int caller = leg ? legs.get(leg, leg_col::account) : 0;
    if (!caller || !group_permission_for(domain, caller, account, str("page"))) {
        store_state(page_phase::refused);
        hangup(403, "Permission Denied");
        return;
    }
    name_addr group;
    group.set_display_name(cell(hoots::display));
    group.set_uri(sip_uri::from_parts(str("sip"), account_name(account), domain_name(domain), str()));
    cobjs.set(record, cobj_col::to, group.to_text());
    str record = cell(hoots::record);
    if (record == "true") {
        set_state(page_phase::record_prompt);
    } else if (record == "static") {
        set_state(page_phase::static_start);
    } else if (record == "trigger") {
        str file = cell(hoots::wavfile);
        if (file.empty()) {
            log(3, str("Paging: No file defined for playback"));
            hangup(404, "Not Found");
            return;
        }
        hoot_play_request_run(caller ? caller : account, domain, account_name(account), file, page_urgency::urgent,
                              page_requester::system);
        set_page_file(file, 0);
        set_state(page_phase::trigger);
    } else if (cell(hoots::mode) == "multicast") {
        multicast_start();
    } else {
        unicast_start(caller);
    }
}

void paging_call::unicast_start(int caller) {
    int_set found = paging_members(domain, cell(hoots::ext), 3);
    if (cell(hoots::playback) == "false") found.erase(caller);
    else if (account_is_extension(caller)) found.insert(caller);
    if (found.empty()) {
        log(5, str("Paging: No registered destinations at this moment"));
        cobj_set_state(call, str("idle"));
        hangup(404, "Not Found");
        return;
    }
    if (!call_limit_allows(domain, int(found.size()), false)) {
        log(5, str("Paging: Paging would cause too many active calls"));
        store_state(page_phase::refused);
        hangup(503, "Service Unavailable");
        return;
    }
    leg_set_code_and_play(leg, call_id, str("$m/noise.wav"), true, false, true, str(), 200, str("Ok"), false);
    store_state(page_phase::ringing);
    ring_members(found, caller, false);
    if (pending > 0) cobj_set_leg_callback(call, leg, 3000, str("starttalk"), str(), false);
}

// Rings the members' pageable devices (a hoot member queues its file
// instead); with member_timers each new leg starts its own talk timer.
void paging_call::ring_members(const int_set& found, int caller, bool member_timers) {
    name_addr to = name_addr::from_text(record.to);
    name_addr from = member_from(to);
    for (int member : found) {
        if (account_is_hoot(member)) {
            str file = account_setting(member, hoots::wavfile);
            if (!file.empty()) {
                hoot_play_request_run(caller ? caller : member, domain, account_name(member), file,
                                      page_urgency::urgent, page_requester::system);
                set_page_file(file, 0);
            }
            continue;
        }
        if (!account_can_take_call(member, true, false, 1)) continue;
        registration_sets devices = pageable_registrations(member);
        if (devices.empty()) continue;
        cobjs.set(record, cobj_col::ring_melody, str("intercom"));
        int_set created = ring_account_devices(devices, {.call_object = call,
                                                         .calling_leg = leg,
                                                         .from = from,
                                                         .to = to,
                                                         .language_account = member,
                                                         .called_account = member,
                                                         .keep_identity = true});
        kept->set_pending(pending + int(created.size()));
        if (!created.empty()) cobj_mark_private(call, member);
        if (member_timers)
            for (int l : created) cobj_set_leg_callback(call, l, 3000, str("starttalk"), account_name(member), false);
    }
}

name_addr paging_call::member_from(const name_addr& to) const {
    return account_setting(account, hoots::from) == "true" ? name_addr::from_text(record.from) : to;
}

int paging_call::open_multicast_leg() {
    str display = cell(hoots::display);
    if (display.empty()) display = str("PA");
    str stream_call_id = new_call_id();
    int port = port_create_multicast(domain, stream_call_id, str("ip:") + cell(hoots::ip), display, cell(hoots::codec));
    members = str(port);
    int member_leg = leg_create(false, members, stream_call_id, record.from, record.to,
                                str(), call);
    if (member_leg) table_row_changed(&legs, member_leg);
    return port;
}

void paging_call::multicast_start() {
    leg_set_code_and_play(leg, call_id, str("$m/noise.wav"), true, false, true, str(), 200, str("Ok"), false);
    store_state(page_phase::ringing);
    open_multicast_leg();
    leg_set_code_and_play(leg, call_id, str(), false, false, false, str(), 200, str("Ok"), false);
    port_link_media(call_id, members);
    cobj_set_state(call, str("connected"));
    set_state(page_phase::announcing);
}

void paging_call::set_state(page_phase phase) {
    if (state() == phase) return;
    store_state(phase);
    if (phase == page_phase::announcing) {
        str prompt = begin_prompt(call_id);
        if (playable(prompt)) {
            std::vector<str> keys{call_id};
            for (const str& m : member_ids(members)) keys.push_back(m);
            ports_play_files(keys, prompt, true, false);
        } else {
            if (file_size(prompt) <= 0) log(5, format_text("File %s not found for paging", {format_arg_str(prompt)}));
            store_state(page_phase::speaking);
        }
    } else if (phase == page_phase::ending) {
        str prompt = end_prompt(call_id);
        if (playable(prompt)) {
            std::vector<str> keys = member_ids(members);
            if (!keys.empty()) ports_play_files(keys, prompt, true, false);
        } else {
            if (file_size(prompt) <= 0) log(5, format_text("File %s not found for paging", {format_arg_str(prompt)}));
            hangup(486, "Busy Here");
        }
    } else if (phase == page_phase::record_prompt) {
        leg_set_code_and_play(leg, call_id, str("$m/mb_beep.wav"), false, true, false, str(), 200, str("Ok"), false);
    } else if (phase == page_phase::recording) {
        int id = message_record_for_call(call, account, str("page"), str("wav"));
        if (id) {
            str file = messages::rows.get(id, messages::filename);
            recording_request r;
            r.target = file;
            r.stream = str("page");
            r.format = str("ulaw");
            r.max_seconds = setting_value(setting_max_rec_duration).to_int();
            if (call_port_start_recording(call_id, r)) {
                message = str(id);
                set_page_file(file, id);
            } else {
                // Nothing will be written: no page may wait for the file, and
                // the caller is not left talking into nothing.
                messages::rows.delete_row(id);
                log(4, format_text("Paging %s: The page could not be recorded", {format_arg_str(account_name(account))}));
                hangup(486, "Busy Here");
            }
        }
    } else if (phase == page_phase::static_start) {
        leg_set_code_and_play(leg, call_id, str(), false, false, false, str(), 200, str("Ok"), false);
        start_playback();
    } else if (phase == page_phase::trigger) {
        leg_set_code_and_play(leg, call_id, begin_prompt(str()), false, true, true, str(), 200, str("Ok"), false);
    }
    page_phase now = state();
    if (now == page_phase::speaking || now == page_phase::trigger || now == page_phase::message_playing) notify_start();
}

void paging_call::notify_start() {
    if (account_setting(account, hoots::emailstart) == "start" || state() == page_phase::trigger) send_page_email(false);
    str settings = cell(hoots::acturl_settings);
    if (settings.trim(str(" \t\r\n")).empty()) return;
    std::map<str, str> variables;
    page_record_variables(leg, call, domain, account, variables);
    variables[str("state")] = record.app_phase;
    variables[str("file")] = page_file;
    variables[str("message")] = message;
    send_action_url_with_callback(domain, settings, variables, hoot_action_url_result, str(account));
}

void page_record_variables(int leg, int call, int domain, int account, std::map<str, str>& v) {
    (void)leg;
    name_addr from = name_addr::from_text(cobjs.get(call, cobj_col::from));
    name_addr to = name_addr::from_text(cobjs.get(call, cobj_col::to));
    v[str("cnam")] = from.get_display_name();
    v[str("from")] = from.uri.get_user();
    v[str("to")] = to.uri.get_user();
    v[str("account")] = account_name(account);
    v[str("name")] = account_display_name(account);
    v[str("epoch")] = format_text("%d", {format_arg_int64(int64_t(usec_time::now().seconds()))});
    v[str("user-param1")] = users::rows.get(account, users::param1);
    v[str("user-param2")] = users::rows.get(account, users::param2);
    v[str("user-param3")] = users::rows.get(account, users::param3);
    // The caller's location: the primary leg's extension's, else the tenant's default.
    int primary = cobjs.get(call, cobj_col::primary_leg);
    int caller = primary ? legs.get(primary, leg_col::account) : 0;
    int location = account_location(domain, caller);
    v[str("location")] = str(location ? "true" : "false");
    for (column field : {locations::name, locations::comment, locations::street, locations::apartment, locations::city,
                         locations::state, locations::zip, locations::country, locations::callback, locations::latitude,
                         locations::longitude}) {
        str value = location ? locations::rows.get(location, field) : str();
        if (location && field.number == locations::callback.number) value = domain_display_number(domain, value);
        v["location-" + str(field.text)] = value;
    }
}

void paging_call::send_page_email(bool at_end) {
    str addresses = account_setting(account, hoots::email);
    if (addresses.trim(str(" \t\r\n")).empty()) return;
    std::map<str, str> v;
    page_record_variables(leg, call, domain, account, v);
    v[str("from")] = caller_display_text(record.from, domain, str());
    v[str("to")] = caller_display_text(record.to, domain, str());
    if (cobjs.has_value(record, cobj_col::accounting_start)) {
        int64_t start = int64_t(record.accounting_start.seconds());
        str text = format_time_numeric_weekday(start, timezone_of_domain(domain));
        int last_blank = text.rfind(' ');
        v[str("start")] = (last_blank > 0 ? text.substr(0, last_blank) : text).trim(' ');
        if (at_end) {
            int64_t seconds = int64_t(usec_time::now().seconds()) - start;
            if (seconds < 0) seconds = 0;
            v[str("duration")] =
                seconds < 3600 ? format_text("%02d:%02d", {format_arg_int(int(seconds / 60)), format_arg_int(int(seconds % 60))})
                               : format_text("%d:%02d:%02d", {format_arg_int(int(seconds / 3600)),
                                                              format_arg_int(int(seconds / 60 % 60)),
                                                              format_arg_int(int(seconds % 60))});
        }
        v[str("end")] = str(at_end ? "true" : "false");
        v[str("begin")] = str(at_end ? "false" : "true");
    }
    str language = domain_web_language(domain);
    v[str("lang")] = language;
    email_set_sender_variables(domain, v);
    v[str("narrow")] = str("true");
    v[str("history")] = email_call_history(call, language, true);
    email_header_list headers;
    str body = email_render_template(load_domain_file(str("email_page.htm"), domain), domain, v,
                                     str("email_page.htm"), headers);
    str subject = html_extract_title(body);
    email_attachment_list attachments;
    if (!page_file.empty() && account_setting(account, hoots::attach) == "true")
        attachments.push_back(email_attachment{load_file(page_file, true), str("page.wav"), str("audio/wav")});
    email_headers_set(str("Content-Type"), str("text/html"), headers, true);
    email_headers_set(str("Subject"), subject, headers, false);
    email_send_to_account(account, body, headers, attachments);
}

void hoot_action_url_result(const str& context, const str&, const str&, int code, const str&,
                            const http_headers&) {
    int account = context.to_int();
    LOG_AT_WITH_DOMAIN(log_app, 8, account_domain_id(account),
                       format_text("hoot: ActionURL code %d for %s",
                                   {format_arg_int(code), format_arg_str(account_name(account))}));
}

void paging_call::start_playback() {
    page_phase phase = state();
    if (phase != page_phase::static_playing && record.state == "connected") {
        log(5, format_text("Paging: Call already connected in state %s", {format_arg_str(record.app_phase)}));
        return;
    }
    if (phase == page_phase::ringing) {
        cobj_set_phase(call, str("dt"));
        cobj_set_state(call, str("connected"));
        set_state(page_phase::announcing);
    } else if (phase == page_phase::message_playing || phase == page_phase::static_playing) {
        cobj_set_phase(call, str("dt"));
        cobj_set_state(call, str("connected"));
        cobjs.set(record, cobj_col::status_code, 200);
        std::vector<str> keys = member_ids(members);
        if (!keys.empty()) {
            ports_play_files(keys, files(), true, false);
        } else {
            page_playback_failed_notice(domain, message.to_int());
            log(5, str("Paging: No device available for message playback"));
            hangup(503, "Service Unavailable");
        }
    } else if (phase == page_phase::static_start) {
        cobj_set_phase(call, str("dt"));
        cobj_set_state(call, str("connected"));
        cobjs.set(record, cobj_col::status_code, 200);
        arm_max_duration();
        str file = cell(hoots::wavfile);
        if (file.empty()) {
            log(5, format_text("Paging: no static file associated with the paging group %s",
                               {format_arg_str(account_address(account))}));
            hangup(487, "Temporarily Unavailable");
            return;
        }
        std::vector<str> list;
        str begin = begin_prompt(str()), end = end_prompt(str());
        if (playable(begin)) list.push_back(begin);
        list.push_back(file);
        if (playable(end)) list.push_back(end);
        set_page_file(file, 0);
        set_files(str_join(list, ' '));
        call_members(page_phase::static_playing, 0);
    }
}

void paging_call::start_message(int message_id) {
    message = str(message_id);
    str file = messages::rows.get(message_id, messages::filename);
    bool urgent = messages::rows.get(message_id, messages::urgent) == "true";
    std::vector<str> list;
    str begin = begin_prompt(str()), end = end_prompt(str());
    if (!urgent && playable(begin)) list.push_back(begin);
    list.push_back(file);
    set_page_file(file, 0);
    if (!urgent && playable(end)) list.push_back(end);
    set_files(str_join(list, ' '));
    call_members(page_phase::message_playing, message_id);
}

void paging_call::call_members(page_phase next, int message_id) {
    if (cell(hoots::mode) == "multicast") {
        std::vector<str> keys{str(open_multicast_leg())};
        ports_play_files(keys, files(), true, false);
        cobj_set_state(call, str("connected"));
        store_state(next);
        notify_start();
        return;
    }
    int caller = leg ? legs.get(leg, leg_col::account) : 0;
    int_set found = paging_members(domain, cell(hoots::ext), 3);
    if (cell(hoots::playback) == "false") found.erase(caller);
    else if (account_is_extension(caller)) found.insert(caller);
    if (found.empty()) {
        page_playback_failed_notice(domain, message_id);
        log(5, str("Paging: No registered destinations at this moment"));
        cobj_set_state(call, str("idle"));
        hangup(404, "Not Found");
        return;
    }
    if (!call_limit_allows(domain, int(found.size()), false)) {
        page_playback_failed_notice(domain, message_id);
        log(5, str("Paging: Paging would cause too many active calls"));
        store_state(page_phase::refused);
        hangup(503, "Service Unavailable");
        return;
    }
    store_state(next);
    ring_members(found, caller, true);
    if (pending == 0) {
        page_playback_failed_notice(domain, message_id);
        log(5, str("Paging: Message could not be played back"));
        hangup(486, "Busy Here");
        return;
    }
    notify_start();
}

void paging_call::on_member_ringing() {
    if (state() == page_phase::ringing) cobj_set_state(call, str("alerting"));
}

void paging_call::on_member_answered(const str& member_call_id) {
    int member_leg = 0;
    for (int l : legs.find_all(leg_col::port_key, member_call_id))
        if (legs.get(l, leg_col::call) == call) member_leg = l;
    if (!member_leg) return;
    if (!call_id.empty()) port_link_media(call_id, member_call_id);
    if (!members.empty()) members += '\t';
    members += member_call_id;
    str leg_state = legs.get(member_leg, leg_col::state);
    if (!(leg_state == "connected")) {
        legs.set(member_leg, leg_col::previous_state, leg_state);
        legs.set(member_leg, leg_col::state, str("connected"));
    }
    kept->set_pending(pending - 1);
    if (pending == 0) start_playback();
}

void paging_call::on_member_failed(const str& member_call_id) {
    bool known = false;
    for (int l : legs.find_all(leg_col::port_key, member_call_id))
        if (legs.get(l, leg_col::call) == call) known = true;
    if (!known) return;
    kept->set_pending(pending - 1);
    if (pending == 0) start_playback();
}

void paging_call::on_callback(int leg_id, const str& name, const str& text) {
    if (name == "max-duration") {
        log(6, str("Paging max call duration timeout"));
        hangup(486, "Busy Here");
    } else if (name == "starttalk" && state() == page_phase::ringing) {
        set_state(page_phase::announcing);
        join_members();
    } else if (name == "starttalk" &&
               (state() == page_phase::message_playing || state() == page_phase::static_playing)) {
        if (!(legs.get(leg_id, leg_col::state) == "connected")) {
            log(6, format_text("Paging member timeout: Looks like %s is on another call", {format_arg_str(text)}));
            kept->set_pending(pending - 1);
            if (pending == 0) start_playback();
        }
    }
}

void paging_call::join_members() {
    for (const str& m : member_ids(members)) port_link_media(call_id, m);
}

void paging_call::on_playback_end() {
    page_phase phase = state();
    if (phase == page_phase::announcing) {
        set_state(page_phase::speaking);
        arm_max_duration();
    } else if (phase == page_phase::record_prompt) {
        set_state(page_phase::recording);
        arm_max_duration();
    } else if (phase == page_phase::trigger) {
        log(5, str("Paging: Audio ended"));
        hangup(486, "Busy Here");
    }
}

void paging_call::on_member_playback_end(int member_leg) {
    page_phase phase = state();
    if (phase == page_phase::ending) {
        leg_hangup(call, member_leg, 486, str("Busy Here"));
    } else if (phase == page_phase::message_playing) {
        page_message_release(message.to_int());
        log(5, str("Paging: Audio ended on device"));
        hangup(486, "Busy Here");
    } else if (phase == page_phase::static_playing) {
        log(5, str("Paging: Static audio ended on device"));
        hangup(486, "Busy Here");
    }
}

void paging_call::on_hangup(int leg_id, int primary) {
    page_phase phase = state();
    if (leg_id == primary) {
        if ((phase == page_phase::speaking || phase == page_phase::recording) &&
            !(account_setting(account, hoots::emailstart) == "start"))
            send_page_email(true);
        if (phase == page_phase::speaking) {
            set_state(page_phase::ending);
            drop_ringing_members();
        } else {
            log(5, str("Paging: Regular disconnect"));
            hangup(486, "Busy Here");
        }
    } else if (phase == page_phase::message_playing) {
        int others = 0;
        for (int l : cobj_active_legs(call))
            if (l != leg_id && l != primary) others++;
        if (others == 0) page_message_release(message.to_int());
    }
}

void paging_call::drop_ringing_members() {
    for (int l : cobj_active_legs(call)) {
        if (!(legs.get(l, leg_col::state) == "alerting")) continue;
        log(6, format_text("Paging ended. Member %s is still ringing. Disconnecting now...",
                           {format_arg_str(legs.get(l, leg_col::to))}));
        leg_hangup(call, l, 486, str("Busy Here"));
    }
}

void paging_call::arm_max_duration() {
    int seconds = users::rows.get(account, users::max_call_duration).to_int();
    if (seconds <= 0) return;
    log(4, format_text("Paging %s: Paging will be disconnected after %d seconds",
                       {format_arg_str(account_name(account)), format_arg_int(seconds)}));
    cobj_set_callback(call, seconds * 1000, str("max-duration"), str(), false);
}

void paging_call::set_page_file(const str& file, int message_id) {
    page_file = file;
    if (message_id == 0) return;
    page_timers()[message_id].start(control_timer_queue, int64_t(3600) * 1000000,
                                    callback_argument(page_timer_fired, message_id));
}

void page_file_expired(int message_id) {
    auto& timers = page_timers();
    auto it = timers.find(message_id);
    if (it == timers.end()) return;
    if (messages::rows.exists(message_id)) messages::rows.delete_row(message_id);
    // The timer fired and is disarmed, so it may go.
    timers.erase(it);
}

void page_message_release(int message_id) {
    if (message_id <= 0 || page_timers().count(message_id)) return;
    if (messages::rows.exists(message_id)) messages::rows.delete_row(message_id);
}

int_set paging_members(int tenant, const str& names, int depth) {
    int_set out;
    for (const str& name : words(names)) {
        int a = account_find_by_alias(tenant, name);
        str type = a ? users::rows.get(a, users::type) : str();
        if (type == "extensions") {
            if (!pageable_registrations(a).empty()) out.insert(a);
        } else if (type == "hoots" && depth > 0) {
            if (account_setting(a, hoots::record) == "trigger") out.insert(a);
            else out.insert_all(paging_members(tenant, account_setting(a, hoots::ext), depth - 1));
        } else if (type == "hunts" && depth > 0) {
            for (column stage : {hunts::st1_ext, hunts::st2_ext, hunts::st3_ext})
                out.insert_all(paging_members(tenant, account_setting(a, stage), depth - 1));
        } else if (type == "acds" && depth > 0) {
            out.insert_all(paging_members(tenant, account_setting(a, acds::all_agents), depth - 1));
        } else {
            LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                               format_text("Paging: Account %s cannot be paged", {format_arg_str(name)}));
        }
    }
    return out;
}

registration_sets pageable_registrations(int account) {
    registration_sets all = account_call_registrations(account);
    registration_sets out;
    for (int row : all.contacts) {
        if (registration_contact_is_webrtc(registrations::rows.get(row, registrations::contact))) continue;
        str callid = registrations::rows.get(row, registrations::callid);
        if (!callid.empty() && legs.find(leg_col::registration, callid)) continue;
        out.contacts.insert(row);
    }
    return out;
}

str paging_recording_path(int account) { return format_text("recordings/pag%d.wav", {format_arg_int(account)}); }

str paging_recording_file(int account, const str& name) {
    return name == "wavfile" ? paging_recording_path(account) : str();
}

void paging_start() {
    call_app_handlers h;
    h.on_enter = call_app_event<&paging_call::on_enter>;
    h.on_ringing = call_app_event<&paging_call::on_ringing>;
    h.on_answer = call_app_event<&paging_call::on_answer>;
    h.on_failure = call_app_event<&paging_call::on_failure>;
    h.on_hangup = call_app_event<&paging_call::on_hangup>;
    h.on_playback_end = call_app_event<&paging_call::on_playback_end>;
    h.on_leg_playback_end = call_app_event<&paging_call::on_leg_playback_end>;
    h.on_hold = call_app_event<&paging_call::on_hold_event>;
    h.on_timeout = call_app_event<&paging_call::on_callback>;
    h.on_dtmf = ignore_dtmf;
    call_app_register(str("hoot"), h);
    hoot_queue_start();
}
