#include "sip/call_port_rows.h"
#include "core/format.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/str.h"
#include <type_traits>

// The fields of each row that a daemon needs; dtmf_process may stay empty.
#define MEDIA_FIELDS(X)                                                                                  \
    X(media_setup) X(media_reset) X(offer_codecs) X(multicast_start) X(post_state) X(post_media_parameters) \
    X(post_command) X(build_local_sdp) X(make_answer) X(make_offer) X(process_sdp) X(judge_offer_codecs)    \
    X(judge_offer) X(judge_answer) X(match_codecs) X(media_ports_unavailable) X(audio_ports_unavailable)    \
    X(offer_refused)                                                                                       \
    X(peer_offer_refused) X(media_timeout) X(copy_state) X(start_sending)                                  \
    X(capture_start) X(close_media) X(unpack_leg_log) X(erase_media) X(media_teardown) X(release)
#define EVENTS_FIELDS(X)                                                                                   \
    X(inbound_call_authentication) X(raise_new_call) X(report_leg_response) X(report_hold_direction)       \
    X(report_refer) X(set_client_code) X(recording_control) X(call_object) X(leg) X(leg_registration)

// A field added to a row but not to its list would be neither filled nor
// checked: each row is its list's function pointers (and dtmf_process).
#define COUNT(name) +1
static_assert(sizeof(call_port_media) == (0 MEDIA_FIELDS(COUNT)) * sizeof(void (*)()));
static_assert(sizeof(call_port_events) == (1 EVENTS_FIELDS(COUNT)) * sizeof(void (*)()));
#undef COUNT

namespace {

// A row is a required provider to the start's check: its record counts as
// provided once the row is registered with every field it needs.
struct row_record {
    provider_record record;
    bool registered = false;
    str lacking;   // the needed fields the registered row left empty
    explicit row_record(const char* name) : record{name, provider_need::required, false, nullptr} {
        provider_record_add(&record);
    }
};

row_record media_record("call_port_media");
row_record events_record("call_port_events");

template <typename R, typename... A>
R nothing(A...) {
    if constexpr (!std::is_void_v<R>) return R();
}

template <typename R, typename... A>
constexpr void fill_field(R (*&field)(A...)) {
    if (!field) field = &nothing<R, A...>;
}

#define FILL(name) fill_field(r.name);
constexpr void fill(call_port_media& r) { MEDIA_FIELDS(FILL) }
constexpr void fill(call_port_events& r) {
    EVENTS_FIELDS(FILL)
    fill_field(r.dtmf_process);
}
#undef FILL

// The names of the needed fields the row left empty, each after a blank.
#define MISSING(name) \
    if (!row.name) missing += str(" " #name);
str missing_fields(const call_port_media& row) {
    str missing;
    MEDIA_FIELDS(MISSING)
    return missing;
}
str missing_fields(const call_port_events& row) {
    str missing;
    EVENTS_FIELDS(MISSING)
    return missing;
}
#undef MISSING

template <typename row>
constexpr row empty_row() {
    row r;
    fill(r);
    return r;
}

template <typename row>
bool register_row(row_record& record, row& in_force, const row& given) {
    if (record.registered) {
        LOG_AT(log_general, 0, 0,
               format_text("The call port row %s is registered already: the second registration is refused",
                           {format_arg_cstr(record.record.name)}));
        return false;
    }
    str missing = missing_fields(given);
    // The areas register their rows before logging runs: the line reaches
    // the console at once and the log once it runs.
    if (!missing.empty())
        log_start_line(log_general, 0,
                       format_text("The call port row %s lacks%s: the start is refused",
                                   {format_arg_cstr(record.record.name), format_arg_str(missing)}));
    in_force = given;
    fill(in_force);
    record.registered = true;
    record.record.provided = missing.empty();
    record.lacking = missing.trim_left(' ');
    record.record.lacking = missing.empty() ? nullptr : &record.lacking;
    return true;
}

template <typename row>
void withdraw_row(row_record& record, row& in_force) {
    in_force = empty_row<row>();
    record.registered = false;
    record.record.provided = false;
    record.record.lacking = nullptr;
}

}  // namespace

// Until registered a row does nothing: a program (a test) that never
// registers one runs without its area.
namespace call_port_rows_detail {
constinit call_port_media media = empty_row<call_port_media>();
constinit call_port_events events = empty_row<call_port_events>();
}  // namespace call_port_rows_detail

bool call_port_media_register(const call_port_media& row) {
    return register_row(media_record, call_port_rows_detail::media, row);
}

bool call_port_events_register(const call_port_events& row) {
    return register_row(events_record, call_port_rows_detail::events, row);
}

void call_port_media_withdraw() { withdraw_row(media_record, call_port_rows_detail::media); }

void call_port_events_withdraw() { withdraw_row(events_record, call_port_rows_detail::events); }

bool call_port_media_registered() { return media_record.registered; }

bool call_port_events_registered() { return events_record.registered; }
