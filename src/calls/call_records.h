// The call objects and the call legs as typed records: one text field per
// column, in an arena by id whose indexed columns keep value indexes. Code
// names a cell by its field constant (cobj_col::domain, leg_col::ext), so a
// misspelt column does not compile; what receives a name at run time
// (scripts, templates, call logs, REST call lists, CDR variables) goes
// through the one by-name table (column_named) and the *_named calls.
#pragma once
#include "core/int_set.h"
#include "core/str.h"
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class value_index;

// The catalogue columns of the call objects, in declaration order (field,
// text, indexed).
#define QUILM_CALL_OBJECT_COLUMNS(X) \
    X(id, "id", 1) X(leg, "leg", 1) X(ofrom, "ofrom", 0) X(oto, "oto", 0) X(from, "from", 0) X(to, "to", 0) \
    X(t0, "t0", 0) X(t1, "t1", 0) X(sc, "sc", 0) X(ss, "ss", 0) X(st, "st", 0) X(ds, "ds", 0) X(dw, "dw", 0) \
    X(dr, "dr", 0) X(dt, "dt", 0) X(hs, "hs", 0) X(dh, "dh", 0) X(tr, "tr", 0) X(state, "state", 0) \
    X(type, "type", 1) X(is, "is", 1) X(if_, "if", 0) X(i1, "i1", 0) X(i2, "i2", 0) X(i3, "i3", 0) X(i4, "i4", 1) \
    X(i5, "i5", 0) X(i6, "i6", 0) X(i7, "i7", 0) X(i8, "i8", 0) X(iu, "iu", 1) X(il, "il", 1) X(ia, "ia", 1) \
    X(domain, "domain", 1) X(clip, "clip", 0) X(flag, "flag", 0) X(lang, "lang", 0) X(diversion, "diversion", 0) \
    X(loop, "loop", 0) X(cmc, "cmc", 0) X(comment, "comment", 0) X(category, "category", 0) X(rating, "rating", 0) \
    X(priority, "priority", 1) X(tp, "tp", 0) X(cdrid, "cdrid", 1) X(dialplan, "dialplan", 0) \
    X(history, "history", 0) X(score, "score", 0) X(pcap, "pcap", 0) X(dtmf, "dtmf", 0) X(missed, "missed", 0) \
    X(rejected, "rejected", 0) X(abandoned, "abandoned", 0) X(referred_by, "referred_by", 0) \
    X(melody, "melody", 0) X(nolog, "nolog", 1) X(users, "users", 0) X(trunks, "trunks", 0) \
    X(outbound, "outbound", 1)
// The cells the call handling keeps beside the catalogue columns.
#define QUILM_CALL_OBJECT_CELLS(X) \
    X(aa_pin_fails, "aa_pin_fails", 0) X(abdur, "abdur", 0) X(available, "available", 0) \
    X(callback_name, "callback_name", 0) X(callback_number, "callback_number", 0) X(final_to, "final_to", 0) \
    X(from_style, "from-style", 0) X(js_transfer_number, "js-transfer-number", 0) \
    X(js_transfer_user, "js-transfer-user", 0) X(lastlog, "lastlog", 0) X(location, "location", 0) \
    X(logcount, "logcount", 0) X(logfull, "logfull", 0) X(logs, "logs", 0) X(melodya, "melodya", 0) \
    X(ondtmf, "ondtmf", 0) X(override_dnd, "override-dnd", 0) X(playalert, "playalert", 0) \
    X(tscr, "tscr", 0) X(usermode, "usermode", 0) X(video, "video", 0) X(wakeup, "wakeup", 0)
#define QUILM_CALL_LEG_COLUMNS(X) \
    X(ref, "ref", 1) X(id, "id", 1) X(domain, "domain", 1) X(cid, "cid", 1) X(ext, "ext", 1) X(trunk, "trunk", 1) \
    X(reg, "reg", 1) X(inbound, "inbound", 0) X(from, "from", 0) X(to, "to", 0) X(ppi, "ppi", 0) X(pai, "pai", 0) \
    X(rpi, "rpi", 0) X(state, "state", 1) X(prevstate, "prevstate", 0) X(code, "code", 0) X(start, "start", 0) \
    X(ring, "ring", 0) X(connect, "connect", 0) X(stamp, "stamp", 0) X(last, "last", 0) X(dtmfhist, "dtmfhist", 0) \
    X(party, "party", 0) X(group, "group", 0) X(cu, "cu", 0) X(cr, "cr", 0) X(cl, "cl", 0) X(cp, "cp", 0) \
    X(cd, "cd", 0) X(cn, "cn", 0) X(cc, "cc", 0) X(rate, "rate", 0) X(codec, "codec", 0) X(ua, "ua", 0) \
    X(tap, "tap", 0) X(listener, "listener", 1) X(source, "source", 0) X(rm, "rm", 0) X(reci, "reci", 0) \
    X(prio, "prio", 0) X(stat, "stat", 0) X(number, "number", 0) X(reason, "reason", 0) X(redirect, "redirect", 0) \
    X(cell_leg, "cell_leg", 0) X(history, "history", 0) X(moh, "moh", 0) X(refnot, "refnot", 0) \
    X(cdrinfo, "cdrinfo", 0) X(cidinfo, "cidinfo", 0) X(sip, "sip", 0)
#define QUILM_CALL_LEG_CELLS(X) X(final_to, "final_to", 0) X(transcription, "transcription", 0)

// A cell under a name that is no field: what a script or a REST client wrote.
struct named_cell {
    str name;
    str value;
};

struct call_object;

// What the call record knows of its application's state type: the working
// cells "i1".."i8" that a state keeps answer by name from it (scripts, CDR
// variables, REST call lists), and a write by name goes into it. A cell the
// state does not keep, or has not changed since the state was made from the
// record, answers from the record's own field.
struct call_app_state_kind {
    // The state's text of the working cell i<n> (n 1..8); false: the record's field answers.
    bool (*cell)(const void* state, const call_object& record, int n, str& out);
    // A write by name of i<n>; false when the state does not keep that cell.
    bool (*set_cell)(void* state, int n, const str& value);
};

// The working state of the call's application, of the application's own
// type (its kind). Shared so that an event's view keeps its state alive when
// the call object goes during the event.
struct call_app_state {
    std::shared_ptr<void> state;
    const call_app_state_kind* kind = nullptr;
};

#define QUILM_RECORD_FIELD(field, text, indexed) str field;
#define QUILM_RECORD_NUMBER(field, text, indexed) field,

struct call_object {
    QUILM_CALL_OBJECT_COLUMNS(QUILM_RECORD_FIELD)
    QUILM_CALL_OBJECT_CELLS(QUILM_RECORD_FIELD)
    int row = 0;                     // the id
    uint64_t present[2] = {0, 0};    // a bit per field: the cell was written
    std::vector<named_cell> named;   // cells of other names
    call_app_state app;              // of the application named by type
};

struct call_leg {
    QUILM_CALL_LEG_COLUMNS(QUILM_RECORD_FIELD)
    QUILM_CALL_LEG_CELLS(QUILM_RECORD_FIELD)
    int row = 0;
    uint64_t present[2] = {0, 0};
    std::vector<named_cell> named;
};

namespace cobj_number {
enum : int16_t { QUILM_CALL_OBJECT_COLUMNS(QUILM_RECORD_NUMBER) QUILM_CALL_OBJECT_CELLS(QUILM_RECORD_NUMBER) count };
}
namespace leg_number {
enum : int16_t { QUILM_CALL_LEG_COLUMNS(QUILM_RECORD_NUMBER) QUILM_CALL_LEG_CELLS(QUILM_RECORD_NUMBER) count };
}
static_assert(cobj_number::count <= 128 && leg_number::count <= 128, "a presence bit per field");

// A column of a record: its field and its number in the by-name table.
template <class R>
struct record_field {
    str R::*member;
    int16_t number;
};

// The same under names no variable hides (code calls its ids call_object).
using cobj_field = record_field<call_object>;
using leg_field = record_field<call_leg>;

#define QUILM_COBJ_CONSTANT(field, text, indexed) \
    inline constexpr record_field<call_object> field{&call_object::field, cobj_number::field};
#define QUILM_LEG_CONSTANT(field, text, indexed) \
    inline constexpr record_field<call_leg> field{&call_leg::field, leg_number::field};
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

// The records of one kind by id; ids grow from 1 and are never reused. An id
// without a record reads empty and ignores writes. Queries count a missing
// cell as the empty text and answer the smallest id first.
template <class R>
class record_store {
public:
    using field = record_field<R>;
    record_store();
    ~record_store();
    record_store(const record_store&) = delete;
    record_store& operator=(const record_store&) = delete;

    // ---- the whole store ----
    void clear();   // ids keep growing
    int size() const { return int(records.size()); }
    int first() const;   // 0 when empty
    int_set all_ids() const;
    str stats_json() const;   // {"idx":<next id>,"size":<records>}

    // ---- records ----
    int new_row();
    bool exists(int id) const { return record(id) != nullptr; }
    void delete_row(int id);
    void delete_where(field c1, const str& v1);
    void delete_where(field c1, const str& v1, field c2, const str& v2);
    // The record itself; nullptr when there is none. A write of an indexed
    // field goes through set, which keeps its index.
    R* record(int id) const {
        if (id == last_id && last_record) return last_record;
        return record_slow(id);
    }

    // ---- cells ----
    str get(int id, field c) const {
        const R* r = record(id);
        return r ? r->*c.member : str();
    }
    // The same read in place, for a compare or a parse: a copy of a long text
    // takes the text pool's lock. Valid until the record's next write or its
    // deletion; the empty text when there is no record.
    const str& cell(int id, field c) const {
        const R* r = record(id);
        return r ? r->*c.member : empty_str;
    }
    bool has_cell(int id, field c) const;
    void set(int id, field c, const str& value);
    void set(R& r, field c, const str& value);
    // The cell's value, leaving it empty as set(id, column, str()) would.
    str take(int id, field c);
    // An indexed cell keeps the empty value, any other cell goes.
    void clear_cell(int id, field c);

    // ---- queries ----
    int_set find_all(field c1, const str& v1) const;
    int_set find_all(field c1, const str& v1, field c2, const str& v2) const;
    int_set find_all(field c1, const str& v1, field c2, const str& v2, field c3, const str& v3) const;
    int find(field c1, const str& v1) const;
    int find(field c1, const str& v1, field c2, const str& v2) const;
    int find(field c1, const str& v1, field c2, const str& v2, field c3, const str& v3) const;
    int find_last(field c1, const str& v1) const;   // the largest matching id, 0 when none
    int count(field c1, const str& v1) const;
    int count(field c1, const str& v1, field c2, const str& v2) const;

    // ---- by name, for names that arrive at run time ----
    // The field of that column or cell name; number -1 for any other name,
    // which the *_named calls keep as a cell of its own.
    static field column_named(const str& name);
    static const str& column_text(int number);
    bool is_indexed(const str& name) const;
    str get_named(int id, const str& name) const;
    bool has_cell_named(int id, const str& name) const;
    void set_named(int id, const str& name, const str& value);
    void clear_cell_named(int id, const str& name);
    int_set find_all_named(const str& name, const str& value) const;
    int find_named(const str& name, const str& value) const;
    // Every written cell by name.
    void get_row(int id, std::map<str, str>& row) const;
    void set_row(int id, const std::map<str, str>& row);

private:
    std::map<int, R> records;   // in id order, for the scans and the id lists
    // The same by hash: an event finds its call in one probe instead of a
    // walk down the tree.
    std::unordered_map<int, R*> by_id;
    int next_id = 1;
    mutable int last_id = 0;
    mutable R* last_record = nullptr;
    std::vector<std::unique_ptr<value_index>> indexes;   // by field number; null for none

    R* record_slow(int id) const;
    const value_index* index_of(field c) const { return indexes[size_t(c.number)].get(); }
    bool matches(const R& r, int n, const field* c, const str* const* v) const;
    int_set query(int n, const field* c, const str* const* v) const;
    int query_first(int n, const field* c, const str* const* v) const;
    bool query_indexed(int n, const field* c, const str* const* v, int_set& out) const;
    static str* named_slot(R& r, const str& name, bool make);
};

extern template class record_store<call_object>;
extern template class record_store<call_leg>;

using call_objects = record_store<call_object>;
using call_legs = record_store<call_leg>;

// The call objects and the call legs.
extern call_objects cobjs;
extern call_legs legs;

// The call's state of application state type S (which has a constructor from
// the record and a static call_app_state_kind kind): made from the record's
// cells the first time, kept until the call's type changes; the state of
// another type is given back to the cells first.
void call_app_state_release(call_object& record);
template <class S>
std::shared_ptr<S> call_app_state_of(call_object& record) {
    if (record.app.kind != &S::kind) {
        call_app_state_release(record);
        record.app.state = std::make_shared<S>(record);
        record.app.kind = &S::kind;
    }
    return std::static_pointer_cast<S>(record.app.state);
}

// The same for the call of that id; a state of its own when there is none.
template <class S>
std::shared_ptr<S> call_app_state_of(int call) {
    call_object* record = cobjs.record(call);
    return record ? call_app_state_of<S>(*record) : std::make_shared<S>();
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

// The cell as a number: ids, counts and codes are kept as text; 0 when empty.
template <class R>
inline int cell_int(const record_store<R>& store, int id, record_field<R> c) {
    return store.get(id, c).to_int();
}
