// IVR nodes: a call hears the node's announcement, its keys (and the pseudo
// keys "E" at the announcement's end and "T" at the input time-out) are
// matched against the node's patterns, and the result dials on or runs the
// node's action list, which may ask a web service over SOAP or call the
// node's action URL.
#pragma once
#include "calls/call_app_state.h"
#include "core/registry.h"
#include "core/str.h"
#include "storage/column.h"
#include <map>
#include <vector>

class http_headers;
struct call_object;
struct leg_response;

// Where an IVR node's call is, stored as the call's "is" text.
enum class ivr_phase {
    other,         // any other text: the node's announcement has not started
    announcement,  // "announcement": the caller hears the node's announcement
};
// The phase of a call's "is" text, and the text of a phase ("" for other).
ivr_phase ivr_phase_of(const str& text);
const str& ivr_phase_text(ivr_phase phase);

// What an IVR node's call keeps across its events; by name "i1".
struct ivr_node_state {
    ivr_node_state() = default;
    explicit ivr_node_state(const call_object& record);
    static const call_app_state_kind kind;
    str digits;
};

// The view of a call whose type is "ivrnode" for one event, over the call's
// record and the node's state, both read and written in place.
class ivr_node_session {
public:
    // Over the call's primary leg.
    explicit ivr_node_session(call_object& record);
    // Over that leg of the call (0: the primary leg).
    ivr_node_session(call_object& record, int leg_id);
    ivr_node_session(const ivr_node_session&) = delete;
    ivr_node_session& operator=(const ivr_node_session&) = delete;

    // The call was just given the context "ivrnode"; the text is not used.
    void start(const str& text);
    void on_dtmf(const str& key);
    void on_playback_end();
    void on_timeout(const str& name, const str& argument);
    void on_answer();
    void on_ringing();
    void on_failure(int code, const str& port_key, const str& reason);
    // ---- the call's events ----
    void on_enter() { start(str()); }
    // A leg's digits act for that leg.
    void on_leg_dtmf(int leg_id, const str& key);
    void on_timeout_event(int, const str& name, const str& argument) { on_timeout(name, argument); }
    void on_ringing_event(int, const leg_response&) { on_ringing(); }
    bool on_answer_event(int, const leg_response&) {
        on_answer();
        return true;
    }
    void on_failure_event(int leg_id, int code, const leg_response& response);
    // A CSTA application answers a call that waits at a node in CSTA mode.
    void answer_by_csta();
    bool play_next();
    void arm_input_timeout();
    bool initial_match(const str& text, const str& patterns);
    void run_actions(const str& input, bool use_action_list);
    void play_response(const str& prompts, const str& clear);
    void hang_up();
    // A cell of the node's ivrnodes row.
    str setting(column field) const;

private:
    call_record_hold held;

public:
    call_object& record;
    str port;
    int call = 0;  // 0 once the call was handed on: the view no longer writes the record
    int leg = 0;
    int account = 0;
    int node = 0;

    // The call's phase, read from and written to the record in place.
    ivr_phase state() const;
    void set_state(ivr_phase phase);
    // The announcement's prompts still to play ("if").
    const str& prompts() const;
    void set_prompts(const str& list);

private:
    call_app_ref<ivr_node_state> kept;

public:
    str& digits;

private:
    void start_announcement();
    void dial(const str& number);
    void run_entry(const str& entry, const str& input, int input_account, int tenant,
                   const std::map<str, str>& variables);
};

// ---- the parts of an action list ----

// One entry of the action list: an action ("action:" name "?" parameters, the
// scheme in any case, the name in lower case) or a web-service address.
struct ivr_action_entry {
    bool is_action = false;
    str name;
    std::map<str, str> parameters;   // a later pair wins; empty names dropped
};
ivr_action_entry ivr_parse_action(const str& entry);
// A parameter value form-decoded, its placeholders ("{input}") replaced by
// their variables and others removed. Inserted text is not searched again.
str ivr_action_value(const str& value, const std::map<str, str>& variables);
// The Refer-To of "refer": a name-addr with the number as display name and as
// user part (escaped as a SIP URI user) at the tenant's name.
str ivr_refer_target(const str& number, const str& tenant_name);
// The substitution patterns of acturl_regex: each begins with its delimiter
// and runs to its second delimiter, then to the next blank or tab.
std::vector<str> ivr_split_url_patterns(const str& text);

// What a web service answered to the IVR input request.
struct ivr_soap_answer {
    bool valid = false;   // the envelope with Body and IVROutput was found
    str destination, wav_file, clear;
};
// At most this much of an answer is read: the answer is a handful of elements.
constexpr int ivr_soap_answer_most = 1024 * 1024;
// Local names compared without prefixes; no document type, only the five
// predefined and numeric character references.
ivr_soap_answer ivr_read_soap_answer(const str& body);

// The response handlers of the SOAP input request (key: the call-object id)
// and of the action URL (key: call-object id and node account id).
void web_callback(const str& key, const str& host, const str& path, int code, const str& body,
                  const http_headers& headers);
void ivr_node_url_response(const str& key, const str& host, const str& path, int code, const str& body,
                           const http_headers& headers);

// The node calls the number itself (its dial plan places the leg) in a new
// call object with that Call-ID; the announcement starts when it answers.
// presented: the number shown as the caller (empty: the node). The number
// rings for at most time_out seconds. False (and the call ended with 486)
// when no leg could be placed.
bool ivr_node_click_to_node(const str& call_id, int node_account, const str& number, const str& presented,
                            int time_out);
// The callback name of that ringing limit.
constexpr const char* ivr_ring_limit_callback = "ivrring";

// "recordings/ivr<account>.wav"; the same for the web field "wavfile", empty
// for any other field.
str ivr_node_recording_file(int account);
str ivr_node_web_file(int account, const str& field);

// Registers the "ivrnode" call application.
void ivr_node_start();

// ---- what the areas above take over ----
// The node's "ivrnode.js" as modified for the node account or its tenant;
// empty when there is none. The owner is the tenant when the text is a copy
// the tenant stored (its own or the node account's), else 0: a file of the
// system. Filled by the web files.
extern provider<str(int node_account, int& owner)> ivr_node_script;
// Runs that script for the call in the call's script context ("domain",
// "user" and "call" set), with the rights of its owner. Filled by the
// per-call script contexts.
extern provider<void(int call_object, int node_account, const str& script, int owner)> ivr_node_script_run;
// A key of a node call to the CSTA monitors of the node account. Filled by CSTA.
extern provider<void(int account, int call_object, const str& key)> csta_report_key;
