// A call to a paging group: the caller talks (or a recorded or stored file is
// played) to the loudspeakers of the member phones at once, rung as intercom
// calls, or to one multicast address. The view of the call object for one
// event, the start of a page, the paging states and their entry actions.
#pragma once
#include "calls/call_app_state.h"
#include "core/int_set.h"
#include "core/str.h"
#include "storage/column.h"
#include <map>

struct registration_sets;
class name_addr;
class http_headers;
struct call_object;
struct leg_response;

// How far a page has come, stored as the call's "is" text.
enum class page_phase {
    other,           // any other text: no page yet
    refused,         // "n": refused (no permission, too many calls)
    ringing,         // "i": the members ring while the caller hears noise
    announcing,      // "a": the begin prompt plays to the caller and the members
    speaking,        // "s": the caller speaks to the members
    ending,          // "d": the end prompt plays to the members
    record_prompt,   // "pr": the caller hears the beep before the recording
    recording,       // "dr": the caller's page is recorded
    static_start,    // "ps": a static page's file is about to be played
    static_playing,  // "ps1": the members hear the static page
    message_playing, // "2r": the members hear a queued message
    trigger,         // "tt": a trigger group's file plays to the caller
};
// The phase of a call's "is" text, and the text of a phase ("" for other).
page_phase page_phase_of(const str& text);
const str& page_phase_text(page_phase phase);

// What a paging group's call keeps across its events; by name "i1".."i4".
struct paging_state {
    paging_state() = default;
    explicit paging_state(const call_object& record);
    static const call_app_state_kind kind;
    str members;    // i1: Call-IDs of the answered member legs, TAB-separated
    int pending = 0;  // i2: member legs neither answered nor failed yet
    bool pending_counted = false;  // pending was changed: "i2" is its number
    str message;    // i3
    str page_file;  // i4
    void set_pending(int count) {
        if (count != pending) pending_counted = true;
        pending = count;
    }
};

class paging_call {
public:
    // Over the call's primary leg.
    explicit paging_call(call_object& record);
    paging_call(const paging_call&) = delete;
    paging_call& operator=(const paging_call&) = delete;

private:
    call_record_hold held;
public:
    call_object& record;
    str call_id;
    int call = 0;  // the record's id
    int leg = 0;
    int account = 0;
    int domain = 0;
private:
    call_app_ref<paging_state> kept;
public:
    str& members;
    const int& pending;
    str& message;
    str& page_file;

    // The page's phase, read from the record in place.
    page_phase state() const;
    // The phase with its entry actions (nothing when the page is in it already).
    void set_state(page_phase phase);
    // The phase alone, without its entry actions.
    void store_state(page_phase phase);
    // The files the members hear ("if"): a message or static page with its prompts.
    const str& files() const;
    void set_files(const str& list);

    void start_page();
    str begin_prompt(const str& port_key) const;
    str end_prompt(const str& port_key) const;
    void answer_with_prompt(const str& file);
    void start_playback();
    void on_member_ringing();
    void on_member_answered(const str& member_call_id);
    void on_member_failed(const str& member_call_id);
    void on_playback_end();
    void on_member_playback_end(int member_leg);
    void on_hangup(int leg_id, int primary);
    void on_callback(int leg_id, const str& name, const str& text);
    int on_hold() const { return 0; }
    // ---- the call's events ----
    void on_enter() { start_page(); }
    void on_ringing(int, const leg_response&) { on_member_ringing(); }
    bool on_answer(int leg_id, const leg_response& response);
    void on_failure(int leg_id, int code, const leg_response& response);
    void on_leg_playback_end(int leg_id, const str&) { on_member_playback_end(leg_id); }
    int on_hold_event(int, bool, bool) { return on_hold(); }
    void join_members();
    void drop_ringing_members();
    void arm_max_duration();
    void set_page_file(const str& file, int message_id);
    // A queued message on a call object without a caller: prompts around the
    // file unless urgent, then the members are rung.
    void start_message(int message_id);
    // Rings the members of a message or static page (or streams to the
    // multicast address); the files play once all answered, failed or timed out.
    void call_members(page_phase next, int message_id);
    // The page e-mail by the group's settings, then the start report to the
    // group's action URL.
    void notify_start();
    // The page e-mail ("email_page.htm") to the group's addresses, with the
    // page file attached when "attach" says so; at_end adds the duration.
    void send_page_email(bool at_end);

private:
    str cell(column field) const;
    void log(int level, const str& text) const;
    void hangup(int code, const char* reason);
    bool playable(const str& file) const;
    str prompt_file(column field, const char* fallback, const str& port_key) const;
    void unicast_start(int caller);
    void multicast_start();
    int open_multicast_leg();
    name_addr member_from(const name_addr& to) const;
    void ring_members(const int_set& found, int caller, bool member_timers);
};

// The member accounts of a blank-separated list of names of the tenant:
// extensions with a pageable device; paging, hunt and queue groups expanded
// while depth is above 0 (a trigger paging group is a member itself).
int_set paging_members(int tenant, const str& names, int depth);
// The desk phones of the account a page may ring: no browser phones, no
// device already in a call, no app or Teams contacts.
registration_sets pageable_registrations(int account);
// The file the web playback of a paging account streams: "wavfile" is the
// group's own recording, anything else nothing.
str paging_recording_file(int account, const str& name);
str paging_recording_path(int account);
// A recorded page message is kept one hour after its recording started.
void page_file_expired(int message_id);
void page_message_release(int message_id);
// The page's record variables for its action URL, with the caller's location
// (the primary leg's extension's, else the tenant's default; "location"
// "false" and every location key empty without one).
void page_record_variables(int leg, int call, int tenant, int account, std::map<str, str>& variables);
void hoot_action_url_result(const str& context, const str& host, const str& path, int code, const str& body,
                            const http_headers& headers);
// The "hoot" call application.
void paging_start();
