// The call objects and the call legs as typed records: one field per column,
// of the column's own type (an id or count an int, a time stamp a usec_time,
// anything else text), in an arena by id whose indexed columns keep value
// indexes. Code names a cell by its field constant (cobj_col::domain,
// leg_col::account) and reads and writes the value itself, so that neither a
// misspelt column nor a value of the wrong type compiles; only what receives
// a name at run time (scripts, templates, call logs, REST call lists, CDR
// variables) goes through the one by-name table (column_named) and the *_named
// calls, which give every field the text it had when it was written.
#pragma once
#include "calls/call_app_state.h"
#include "calls/id_set.h"
#include "core/clock.h"
#include "core/int_set.h"
#include "core/str.h"
#include <cstdint>

// The catalogue columns of the call objects, in declaration order: the field,
// its stored text (what names it by name: scripts, templates, REST, the
// catalogue), its type (a set of ids reads by name as the ids separated by
// blanks) and whether it is indexed.
#define QUILM_CALL_OBJECT_COLUMNS(X) \
    X(call_id, "id", str, 1)                   /* Call-ID of the leg that made the call; its CDR's key */ \
    X(primary_leg, "leg", int, 1)              /* the call's primary leg */ \
    X(original_from, "ofrom", str, 0)          /* From as the call arrived */ \
    X(original_to, "oto", str, 0)              /* To as the call arrived */ \
    X(from, "from", str, 0)                    /* From as the applications present the call; the CDR's */ \
    X(to, "to", str, 0)                        /* To of the call; a user part "*..." is a star code */ \
    X(start_time, "t0", usec_time, 0)          /* when the call was first given a state */ \
    X(connect_time, "t1", usec_time, 0)        /* when the call was first connected; 0 when never */ \
    X(status_code, "sc", int, 0)               /* the status code the applications record (200, 487...) */ \
    X(accounting_start, "ss", usec_time, 0)    /* start of the application's timed interval; 0 when none */ \
    X(timed_phase, "st", str, 0)               /* the timed phase: "dw" waiting, "dr" ringing, "dt" talking */ \
    X(timed_phase_start, "ds", usec_time, 0)   /* when the timed phase began */ \
    X(waiting_ms, "dw", int, 0)                /* milliseconds of the interval spent waiting */ \
    X(ringing_ms, "dr", int, 0)                /* ... ringing */ \
    X(talking_ms, "dt", int, 0)                /* ... talking */ \
    X(hold_start, "hs", usec_time, 0)          /* start of the current hold; 0 when not on hold */ \
    X(hold_ms, "dh", int, 0)                   /* milliseconds of the interval on hold */ \
    X(end_reason, "tr", str, 0)                /* why the interval ended ("at", "user"...), for the statistics */ \
    X(state, "state", str, 0)                  /* "idle", "alerting" or "connected" */ \
    X(app_name, "type", str, 1)                /* the call application ("attendant", "hunt", "acd"...) */ \
    X(app_phase, "is", str, 1)                 /* the application's phase, as its view's enum stores it */ \
    X(app_prompts, "if", str, 0)               /* the prompt items the application still has to play */ \
    X(app_cell1, "i1", str, 0)                 /* the application's working cell 1: its state says what it is */ \
    X(app_cell2, "i2", str, 0)                 /* the application's working cell 2 */ \
    X(app_cell3, "i3", str, 0)                 /* the application's working cell 3 */ \
    X(app_cell4, "i4", str, 1)                 /* working cell 4, indexed: a conference finds its room by it */ \
    X(app_cell5, "i5", str, 0)                 /* the application's working cell 5 */ \
    X(app_cell6, "i6", str, 0)                 /* the application's working cell 6 */ \
    X(app_cell7, "i7", str, 0)                 /* the application's working cell 7 */ \
    X(app_cell8, "i8", str, 0)                 /* the application's working cell 8 */ \
    X(app_account, "iu", int, 1)               /* the account the application serves: queue, group, extension... */ \
    X(dialled_alias, "il", int, 1)             /* the user_alias row the application's account was dialled by */ \
    X(handling_account, "ia", int, 1)          /* the extension answering or handling the call; the CDRs' */ \
    X(domain, "domain", int, 1)                /* the tenant */ \
    X(anonymous, "clip", str, 0)               /* "true": the caller withholds the identity */ \
    X(special_kind, "flag", str, 0)            /* "fax" or "disa" for those calls */ \
    X(language, "lang", str, 0)                /* language of the call's prompts */ \
    X(diversion, "diversion", str, 0)          /* the Diversion new legs are given */ \
    X(redirect_count, "loop", int, 0)          /* how often the call was redirected */ \
    X(client_matter_code, "cmc", str, 0)       /* copied to the CDR */ \
    X(comment, "comment", str, 0)              /* copied to the CDR */ \
    X(category, "category", str, 0)            /* given to the CDR */ \
    X(rating, "rating", str, 0)                /* copied to the CDR */ \
    X(priority, "priority", str, 1)            /* "911": an emergency call */ \
    X(co_line, "tp", int, 0)                   /* the CO line inbound routing took for the call */ \
    X(merged_cdr_call_id, "cdrid", str, 1)     /* Call-ID of the CDR a transfer merged the call into */ \
    X(dial_plan, "dialplan", int, 0)           /* the dial plan the call dials with */ \
    X(history_entries, "history", int, 0)      /* History-Info entries the redirections added */ \
    X(spam_score, "score", str, 0)             /* the caller's spam score, X-SPAM-Score of new legs */ \
    X(capture_name, "pcap", str, 0)            /* base name of the call's packet capture; empty when none */ \
    X(dtmf_handling, "dtmf", str, 0)           /* "true": DTMF handling is on for the call */ \
    X(missed, "missed", str, 0)                /* the members that missed the call; not empty: missed */ \
    X(rejected_by, "rejected", id_set, 0)      /* members that refused the call; text by the ids' digits */ \
    X(abandoned, "abandoned", str, 0)          /* copied to the CDR */ \
    X(referred_by, "referred_by", str, 0)      /* Referred-By of a referred call */ \
    X(ring_melody, "melody", str, 0)           /* the melody the devices rung for the call play */ \
    X(private_call, "nolog", str, 1)           /* "true": a private call, kept out of the lists */ \
    X(accounts, "users", id_set, 0)            /* accounts involved in the call */ \
    X(trunks, "trunks", id_set, 0)             /* trunks involved in the call */ \
    X(outbound_entry, "outbound", int, 1)      /* the queue's outbounds row the call serves; 0 when none */
// The cells the call handling keeps beside the catalogue columns.
#define QUILM_CALL_OBJECT_CELLS(X) \
    X(action_pin_failures, "aa_pin_fails", int, 0)       /* wrong PINs of an attendant's menu action */ \
    X(abandon_seconds, "abdur", str, 0)                  /* a queue's call sent to a mailbox is abandoned past it */ \
    X(available_agents, "available", str, 0)             /* the queue's free agents as the call came; to the CDR */ \
    X(callback_name, "callback_name", str, 0)            /* the caller's name of a queue callback */ \
    X(callback_number, "callback_number", str, 0)        /* the number of a queue callback, as keyed */ \
    X(final_to, "final_to", str, 0)                      /* the destination an outbound call finally dialled */ \
    X(from_style, "from-style", str, 0)                  /* the From mode the devices were rung with */ \
    X(js_transfer_number, "js-transfer-number", str, 0)  /* a script's transfer: the number */ \
    X(js_transfer_user, "js-transfer-user", str, 0)      /* a script's transfer: the account */ \
    X(last_log_key, "lastlog", str, 0)                   /* the call log's last entry, for its repeats */ \
    X(emergency_location, "location", int, 0)            /* the location an emergency call came from */ \
    X(log_repeats, "logcount", int, 0)                   /* how often the last log entry came; 0 once full */ \
    X(log_full, "logfull", str, 0)                       /* "true": the call log reached its cap */ \
    X(log_entries, "logs", str, 0)                       /* the call's own log, JSON objects */ \
    X(one_time_melody, "melodya", str, 0)                /* a ring melody for the next ringing only */ \
    X(script_dtmf, "ondtmf", str, 0)                     /* "true": a script takes the call's DTMF */ \
    X(override_dnd, "override-dnd", str, 0)              /* "true": the call rings through do not disturb */ \
    X(script_playback_end, "playalert", str, 0)          /* "true": a script takes the end of a prompt */ \
    X(transcription, "tscr", str, 0)                     /* transcription of the call, JSON */ \
    X(mailbox_signed_in, "usermode", str, 0)             /* "true": the mailbox's owner is signed in */ \
    X(video, "video", str, 0)                            /* "true": the call carries video */ \
    X(wakeup_room, "wakeup", str, 0)                     /* the room a wake-up call is for */
// The catalogue columns of the call legs, in declaration order, as above.
#define QUILM_CALL_LEG_COLUMNS(X) \
    X(call, "ref", int, 1)                    /* the call object the leg belongs to */ \
    X(port_key, "id", str, 1)                 /* its call port's index, decimal; may be empty (then by sip_call_id) */ \
    X(domain, "domain", int, 1)               /* the tenant, the call's when the leg was made */ \
    X(sip_call_id, "cid", str, 1)             /* Call-ID of the leg's dialog */ \
    X(account, "ext", int, 1)                 /* the account the leg is for (extension, agent, member); 0 none */ \
    X(trunk, "trunk", str, 1)                 /* the trunk the leg runs over */ \
    X(registration, "reg", str, 1)            /* Call-ID of the registration the leg rang */ \
    X(inbound, "inbound", str, 0)             /* "true": the leg came in; "false": the system placed it */ \
    X(from, "from", str, 0)                   /* From of the leg's dialog */ \
    X(to, "to", str, 0)                       /* To of the leg's dialog */ \
    X(preferred_identity, "ppi", str, 0)      /* P-Preferred-Identity the leg received */ \
    X(asserted_identity, "pai", str, 0)       /* P-Asserted-Identity the leg received */ \
    X(remote_party_id, "rpi", str, 0)         /* Remote-Party-ID the leg received */ \
    X(state, "state", str, 1)                 /* "idle", "ringback", "alerting", "connected", "terminated"... */ \
    X(previous_state, "prevstate", str, 0)    /* the state before the last change */ \
    X(status_code, "code", int, 0)            /* the last status code the leg was given */ \
    X(start_time, "start", usec_time, 0)      /* when the leg was made */ \
    X(ring_time, "ring", usec_time, 0)        /* when it began to ring */ \
    X(connect_time, "connect", usec_time, 0)  /* when it was answered; 0 when never */ \
    X(dtmf_time, "stamp", usec_time, 0)       /* when the last DTMF came */ \
    X(dtmf_digits, "last", str, 0)            /* the digits of the last DTMF */ \
    X(dtmf_history, "dtmfhist", str, 0)       /* the leg's digits and their times */ \
    X(member_party, "party", str, 0)          /* a queue's or group's member leg: the member's party text */ \
    X(member_group, "group", int, 0)          /* ... and the group's account */ \
    X(charged_account, "cu", int, 0)          /* the account the leg is charged to */ \
    X(charged_remote, "cr", str, 0)           /* the remote number in its charging form */ \
    X(charged_local, "cl", str, 0)            /* the local number in its charging form */ \
    X(rate_price, "cp", str, 0)               /* the rate's price of a period, money text */ \
    X(rate_period, "cd", int, 0)              /* the rate's period in seconds */ \
    X(connect_charge, "cn", str, 0)           /* the rate's charge on answer, money text */ \
    X(cost, "cc", str, 0)                     /* what the leg has cost so far, money text */ \
    X(rate_name, "rate", str, 0)              /* the rate the leg is charged at */ \
    X(codec, "codec", str, 0)                 /* the leg's codec */ \
    X(user_agent, "ua", str, 0)               /* User-Agent of the peer */ \
    X(listen_mode, "tap", str, 0)             /* how a leg listening in does ("listen", "barge"...) */ \
    X(listened_leg, "listener", int, 1)       /* the leg this one listens to */ \
    X(remote_address, "source", str, 0)       /* the peer's "transport:address:port" */ \
    X(recording_modes, "rm", str, 0)          /* recording modes, words separated by blanks ("adhoc"...) */ \
    X(recordings, "reci", str, 0)             /* the leg's recordings, a JSON list */ \
    X(trunk_priority, "prio", int, 0)         /* the priority of a leg placed over a trunk */ \
    X(quality_report, "stat", str, 0)         /* the voice-quality report given as the leg went */ \
    X(dialled_number, "number", str, 0)       /* the number a trunk leg dialled */ \
    X(reason, "reason", str, 0)               /* "redirected" for a redirected leg */ \
    X(redirect, "redirect", str, 0)           /* ... and where it was redirected to */ \
    X(cell_phone_state, "cell_leg", str, 0)   /* a cell phone's leg: "alerting", then "confirmed" */ \
    X(history_info, "history", str, 0)        /* History-Info entries of the leg's INVITE */ \
    X(music_on_hold, "moh", int, 0)           /* the music the leg hears on hold; empty when none */ \
    X(refer_notify_leg, "refnot", str, 0)     /* the leg REFER progress is reported to */ \
    X(cdr_snapshot, "cdrinfo", str, 0)        /* the call object as it stood at the hang-up */ \
    X(caller_id_info, "cidinfo", str, 0)      /* the leg's caller-ID information, JSON */ \
    X(sip_trace, "sip", str, 0)               /* the leg's SIP trace */
#define QUILM_CALL_LEG_CELLS(X) \
    X(final_to, "final_to", str, 0)           /* the destination the leg finally dialled */ \
    X(transcription, "transcription", str, 0) /* "active" or "passive" while the leg is transcribed */

// A cell under a name that is no field (what a script or a REST client wrote),
// or the text of a typed field that was written by name in another form than
// its value's (" 7", "07"), which the names read back as written.
struct named_cell {
    str name;                      // the name the cell was written under
    str value;                     // its text as written
    named_cell* next = nullptr;    // the record's next such cell
};

#define QUILM_RECORD_FIELD(field, text, type, indexed) type field{};
#define QUILM_RECORD_NUMBER(field, text, type, indexed) field,

struct call_object {
    QUILM_CALL_OBJECT_COLUMNS(QUILM_RECORD_FIELD)
    QUILM_CALL_OBJECT_CELLS(QUILM_RECORD_FIELD)
    int row = 0;                     // the id; 0 once the record was deleted
    uint64_t present[2] = {0, 0};    // a bit per field: the cell was written
    uint64_t blank[2] = {0, 0};      // a bit per typed field: written empty, it reads "" by name
    uint64_t spelled[2] = {0, 0};    // a bit per typed field: its text by name is in named
    named_cell* named = nullptr;     // cells of other names and spelled texts; the record's own
    call_app_state app;              // of the application named by type

    call_object() = default;
    call_object(const call_object&) = delete;
    call_object& operator=(const call_object&) = delete;
    ~call_object();
};

struct call_leg {
    QUILM_CALL_LEG_COLUMNS(QUILM_RECORD_FIELD)
    QUILM_CALL_LEG_CELLS(QUILM_RECORD_FIELD)
    int row = 0;                     // the id; 0 once the record was deleted
    uint64_t present[2] = {0, 0};    // a bit per field: the cell was written
    uint64_t blank[2] = {0, 0};      // a bit per typed field: written empty, it reads "" by name
    uint64_t spelled[2] = {0, 0};    // a bit per typed field: its text by name is in named
    named_cell* named = nullptr;     // cells of other names and spelled texts; the record's own

    call_leg() = default;
    call_leg(const call_leg&) = delete;
    call_leg& operator=(const call_leg&) = delete;
    ~call_leg();
};

namespace cobj_number {
enum : int16_t { QUILM_CALL_OBJECT_COLUMNS(QUILM_RECORD_NUMBER) QUILM_CALL_OBJECT_CELLS(QUILM_RECORD_NUMBER) count };
}
namespace leg_number {
enum : int16_t { QUILM_CALL_LEG_COLUMNS(QUILM_RECORD_NUMBER) QUILM_CALL_LEG_CELLS(QUILM_RECORD_NUMBER) count };
}
static_assert(cobj_number::count <= 128 && leg_number::count <= 128, "a presence bit per field");

// A column of a record: its field, of its value type, and its number in the
// by-name table.
template <class R, class T>
struct record_field {
    T R::*member;
    int16_t number;
};

// The text columns under names no variable hides (code calls its ids call_object).
using cobj_field = record_field<call_object, str>;
using leg_field = record_field<call_leg, str>;

#define QUILM_COBJ_CONSTANT(field, text, type, indexed) \
    inline constexpr record_field<call_object, type> field{&call_object::field, cobj_number::field};
#define QUILM_LEG_CONSTANT(field, text, type, indexed) \
    inline constexpr record_field<call_leg, type> field{&call_leg::field, leg_number::field};
namespace cobj_col {
QUILM_CALL_OBJECT_COLUMNS(QUILM_COBJ_CONSTANT)
QUILM_CALL_OBJECT_CELLS(QUILM_COBJ_CONSTANT)
}
namespace leg_col {
QUILM_CALL_LEG_COLUMNS(QUILM_LEG_CONSTANT)
QUILM_CALL_LEG_CELLS(QUILM_LEG_CONSTANT)
}
#undef QUILM_COBJ_CONSTANT
#undef QUILM_LEG_CONSTANT
#undef QUILM_RECORD_FIELD
#undef QUILM_RECORD_NUMBER

// The value a written field is compared with: the type of the field alone
// decides, so that a value of another type does not convert silently.
template <class T>
struct record_value {
    using type = T;
};
template <class T>
using record_value_t = typename record_value<T>::type;
template <class T>
inline constexpr bool record_is_text = false;
template <>
inline constexpr bool record_is_text<str> = true;
template <class T>
inline constexpr bool record_is_ids = false;
template <>
inline constexpr bool record_is_ids<id_set> = true;

// One equality of a query, of any value type.
struct record_condition {
    int16_t number;                     // the field's number in the by-name table
    uint8_t type;                       // 0 text, 1 int, 2 time
    int number_value = 0;               // the value of an int field
    usec_time time_value;               // the value of a time field
    const str* text_value = nullptr;    // the value of a text field; the caller's, for the query
};
inline record_condition record_condition_of(int16_t n, const str& v) { return {n, 0, 0, usec_time(), &v}; }
inline record_condition record_condition_of(int16_t n, int v) { return {n, 1, v, usec_time(), nullptr}; }
inline record_condition record_condition_of(int16_t n, usec_time v) { return {n, 2, 0, v, nullptr}; }

template <class R>
struct record_store_data;

// The records of one kind by id; ids grow from 1 and are never reused. An id
// without a record reads the empty value and ignores writes. Queries count a
// missing cell as the empty value and answer the smallest id first.
template <class R>
class record_store {
public:
    template <class T>
    using field = record_field<R, T>;
    record_store();
    ~record_store();
    record_store(const record_store&) = delete;
    record_store& operator=(const record_store&) = delete;

    // ---- the whole store ----
    void clear();   // ids keep growing
    int size() const { return live; }
    int first() const;   // 0 when empty
    int_set all_ids() const;
    str stats_json() const;   // {"idx":<next id>,"size":<records>}

    // ---- records ----
    int new_row();
    // A new record holding every cell of the record as it reads, typed and by
    // name: a working cell that the application state keeps is written with
    // the state's text, and the state itself stays with the record. Without
    // a record the new one is as new_row makes it.
    int copy_row(int id);
    bool exists(int id) const { return record(id) != nullptr; }
    void delete_row(int id);
    // The record itself; nullptr when there is none. A write goes through
    // set, which keeps the indexes and the texts by name.
    R* record(int id) const {
        if (id == last_id && last_record) return last_record;
        return record_slow(id);
    }
    // While held (call events, nested), a deleted record stays readable,
    // ignoring writes, until the last hold ends: a view over a record its own
    // event hung up does not read freed memory.
    void hold() { holds++; }
    void release_hold();

    // ---- cells ----
    template <class T>
    T get(int id, field<T> c) const {
        const R* r = record(id);
        return r ? r->*c.member : T();
    }
    // The same read in place, for a compare or a parse: a copy of a long text
    // takes the text pool's lock. Valid until the record's next write or its
    // deletion; the empty value when there is no record.
    template <class T>
    const T& cell(int id, field<T> c) const {
        const R* r = record(id);
        return r ? r->*c.member : empty_value<T>();
    }
    template <class T>
    bool has_cell(int id, field<T> c) const {
        const R* r = record(id);
        return r && has_cell(*r, c);
    }
    template <class T>
    bool has_cell(const R& r, field<T> c) const {
        return r.present[c.number >> 6] >> (c.number & 63) & 1;
    }
    // Written with a value: neither never written nor written empty (the
    // text by name is not empty).
    template <class T>
    bool has_value(int id, field<T> c) const {
        const R* r = record(id);
        return r && has_value(*r, c);
    }
    template <class T>
    bool has_value(const R& r, field<T> c) const {
        int n = c.number;
        bool present = r.present[n >> 6] >> (n & 63) & 1, blank = r.blank[n >> 6] >> (n & 63) & 1;
        if constexpr (record_is_text<T>) return present && !(r.*c.member).empty();
        if constexpr (record_is_ids<T>) return present && !blank && !(r.*c.member).empty();
        return present && !blank;
    }
    template <class T>
    void set(int id, field<T> c, const record_value_t<T>& value) {
        if (R* r = record(id)) set(*r, c, value);
    }
    template <class T>
    void set(R& r, field<T> c, const record_value_t<T>& value) {
        assign(r, c.number, r.*c.member, value);
    }
    // An id joins a set field in place (the accounts, the trunks of a call).
    void add_id(int id, field<id_set> c, int value) {
        if (R* r = record(id)) add_id(*r, c, value);
    }
    void add_id(R& r, field<id_set> c, int value) { add_to_set(r, c.number, r.*c.member, value); }
    // A typed field written empty: it holds its type's empty value (0) and
    // reads "" by name, as a cell written with the empty text did.
    template <class T>
    void set_empty(int id, field<T> c) {
        if (R* r = record(id)) set_empty(*r, c.number);
    }
    template <class T>
    void set_empty(R& r, field<T> c) {
        set_empty(r, c.number);
    }
    // The field as its name reads it (get_named): a number or time in its
    // decimal form, the empty text when it was written empty or never. For
    // what keeps the text: stored rows, documents, lists.
    template <class T>
    str text(int id, field<T> c) const {
        return text_at_number(id, c.number);
    }
    template <class T>
    str text(const R& r, field<T> c) const {
        return text_of_record(r, c.number);
    }
    // The cell's value, leaving it empty as set(id, column, str()) would.
    str take(int id, field<str> c);
    // An indexed cell keeps the empty value, any other cell goes.
    template <class T>
    void clear_cell(int id, field<T> c) {
        if (R* r = record(id)) clear_cell(*r, c.number);
    }
    template <class T>
    void clear_cell(R& r, field<T> c) {
        clear_cell(r, c.number);
    }

    // ---- queries ----
    template <class T1>
    int_set find_all(field<T1> c1, const record_value_t<T1>& v1) const {
        const record_condition c[] = {record_condition_of(c1.number, v1)};
        return query(1, c);
    }
    template <class T1, class T2>
    int_set find_all(field<T1> c1, const record_value_t<T1>& v1, field<T2> c2, const record_value_t<T2>& v2) const {
        const record_condition c[] = {record_condition_of(c1.number, v1), record_condition_of(c2.number, v2)};
        return query(2, c);
    }
    template <class T1, class T2, class T3>
    int_set find_all(field<T1> c1, const record_value_t<T1>& v1, field<T2> c2, const record_value_t<T2>& v2,
                     field<T3> c3, const record_value_t<T3>& v3) const {
        const record_condition c[] = {record_condition_of(c1.number, v1), record_condition_of(c2.number, v2),
                                      record_condition_of(c3.number, v3)};
        return query(3, c);
    }
    template <class T1>
    int find(field<T1> c1, const record_value_t<T1>& v1) const {
        const record_condition c[] = {record_condition_of(c1.number, v1)};
        return query_first(1, c);
    }
    template <class T1, class T2>
    int find(field<T1> c1, const record_value_t<T1>& v1, field<T2> c2, const record_value_t<T2>& v2) const {
        const record_condition c[] = {record_condition_of(c1.number, v1), record_condition_of(c2.number, v2)};
        return query_first(2, c);
    }
    template <class T1, class T2, class T3>
    int find(field<T1> c1, const record_value_t<T1>& v1, field<T2> c2, const record_value_t<T2>& v2, field<T3> c3,
             const record_value_t<T3>& v3) const {
        const record_condition c[] = {record_condition_of(c1.number, v1), record_condition_of(c2.number, v2),
                                      record_condition_of(c3.number, v3)};
        return query_first(3, c);
    }
    // The largest matching id, 0 when none.
    template <class T1>
    int find_last(field<T1> c1, const record_value_t<T1>& v1) const {
        const record_condition c = record_condition_of(c1.number, v1);
        return query_last(c);
    }
    template <class T1>
    int count(field<T1> c1, const record_value_t<T1>& v1) const {
        const record_condition c[] = {record_condition_of(c1.number, v1)};
        return query_count(1, c);
    }
    template <class T1, class T2>
    int count(field<T1> c1, const record_value_t<T1>& v1, field<T2> c2, const record_value_t<T2>& v2) const {
        const record_condition c[] = {record_condition_of(c1.number, v1), record_condition_of(c2.number, v2)};
        return query_count(2, c);
    }
    template <class T1>
    void delete_where(field<T1> c1, const record_value_t<T1>& v1) {
        for (int id : find_all(c1, v1)) delete_row(id);
    }
    template <class T1, class T2>
    void delete_where(field<T1> c1, const record_value_t<T1>& v1, field<T2> c2, const record_value_t<T2>& v2) {
        for (int id : find_all(c1, v1, c2, v2)) delete_row(id);
    }

    // ---- by name, for names that arrive at run time ----
    // The number of that column or cell name; -1 for any other name, which
    // the *_named calls keep as a cell of its own.
    static int column_named(const str& name);
    static const str& column_text(int number);
    bool is_indexed(const str& name) const;
    // Every field reads as the text it was written with (a number or time
    // in its decimal form "%d.%06d", the empty text when written empty); a
    // text written into a typed field sets its value as the text reads
    // (to_int, seconds.microseconds) and is read back unchanged.
    str get_named(int id, const str& name) const;
    bool has_cell_named(int id, const str& name) const;
    void set_named(int id, const str& name, const str& value);
    void clear_cell_named(int id, const str& name);
    int_set find_all_named(const str& name, const str& value) const;
    int find_named(const str& name, const str& value) const;
    // Every written cell by name.
    template <class M>
    void get_row(int id, M& row) const {
        row.clear();
        each_named(id, [](void* out, const str& name, const str& value) { static_cast<M*>(out)->emplace(name, value); },
                   &row);
    }
    template <class M>
    void set_row(int id, const M& row) {
        for (const auto& [name, value] : row) set_named(id, name, value);
    }

private:
    record_store_data<R>* data;
    int live = 0;
    int next_id = 1;
    int holds = 0;
    mutable int last_id = 0;
    mutable R* last_record = nullptr;

    template <class T>
    static const T& empty_value() {
        static const T none{};
        return none;
    }
    R* record_slow(int id) const;
    void assign(R& r, int number, str& cell, const str& value);
    void assign(R& r, int number, int& cell, int value);
    void assign(R& r, int number, usec_time& cell, usec_time value);
    void assign(R& r, int number, id_set& cell, const id_set& value);
    void add_to_set(R& r, int number, id_set& cell, int value);
    // A typed cell now holds a value: present, not blank, and no longer the
    // text it was given by name.
    void mark_typed_value(R& r, int number);
    void copy_cell(R& to, const R& from, int number);
    void set_empty(R& r, int number);
    void clear_cell(R& r, int number);
    int_set query(int n, const record_condition* c) const;
    int query_first(int n, const record_condition* c) const;
    int query_last(const record_condition& c) const;
    int query_count(int n, const record_condition* c) const;
    str text_at_number(int id, int number) const;
    str text_of_record(const R& r, int number) const;
    void each_named(int id, void (*emit)(void* out, const str& name, const str& value), void* out) const;
};

extern template class record_store<call_object>;
extern template class record_store<call_leg>;

using call_objects = record_store<call_object>;
using call_legs = record_store<call_leg>;

// The call objects and the call legs.
extern call_objects cobjs;
extern call_legs legs;

// A new call object of the tenant with its Call-ID and its parties, the same
// as they came and as they are presented until an application changes them.
call_object& cobj_new_call(const str& call_id, int tenant, const str& from, const str& to);

// The call's state of application state type S (which has a constructor from
// the record and a static call_app_state_kind kind): made from the record's
// cells the first time, kept until the call's type changes; the state of
// another type is given back to the cells first.
void call_app_state_release(call_object& record);
template <class S>
call_app_ref<S> call_app_state_of(call_object& record) {
    if (record.app.kind() != &S::kind) {
        call_app_state_release(record);
        record.app = call_app_state::adopt(new S(record), &S::kind);
    }
    return call_app_ref<S>(record.app);
}

// The call's state when it is of type S; nullptr otherwise (nothing is made).
template <class S>
S* call_app_state_if(const call_object& record) {
    return record.app.kind() == &S::kind ? static_cast<S*>(record.app.get()) : nullptr;
}

// The same for the call of that id; a state of its own when there is none.
template <class S>
call_app_ref<S> call_app_state_of(int call) {
    call_object* record = cobjs.record(call);
    if (record) return call_app_state_of<S>(*record);
    return call_app_ref<S>(call_app_state::adopt(new S(), &S::kind));
}

// How a state answers a working cell it keeps as text: unchanged since the
// state was made from the record, the record's cell says the same.
inline bool call_app_kept_text(const str& kept, const str& cell, str& out) {
    if (kept.equals(cell)) return false;
    out = kept;
    return true;
}

// The answers of a state that keeps one working cell, i<n> (the record's
// field), as a text member.
template <class S, str S::*member, str call_object::*field, int n>
struct call_app_one_text {
    static bool cell(const void* state, const call_object& record, int k, str& out) {
        return k == n && call_app_kept_text(static_cast<const S*>(state)->*member, record.*field, out);
    }
    static bool set_cell(void* state, int k, const str& value) {
        if (k != n) return false;
        static_cast<S*>(state)->*member = value;
        return true;
    }
};
