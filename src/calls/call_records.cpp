/*
 * Holds calls and legs as typed records in memory, reachable by field or by column name. One store
 * template serves both; the kind traits turn a field number into its name, type and address.
 * Writes keep three marks per field (present, blank, spelled) and the indexes in step with the
 * cell. Queries intersect index results when every condition has an index, and otherwise scan in
 * id order. Rows deleted during a hold wait in a graveyard, so references to them stay valid until
 * the last hold ends. A call's application state may keep the working cells, and by-name reads ask
 * it first.
 */
#include "calls/call_records.h"
#include "core/format.h"
#include "storage/value_index.h"
#include <iterator>
#include <map>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

call_objects cobjs;
call_legs legs;

// ---- the application states ----

call_app_state call_app_state::adopt(void* state, const call_app_state_kind* kind) {
    // The count starts at 1 for the returned handle, which takes over the state: it is destroyed
    // through the kind's destroy when the last handle drops it.
    call_app_state s;
    s.box = new counted{1, state, kind};
    return s;
}

void call_app_state::drop() {
    if (!box) return;
    if (--box->refs == 0) {
        // The state goes before the box, because the box holds the pointers needed to destroy it.
        // Clearing the handle's own pointer afterwards makes a repeated drop do nothing.
        box->kind->destroy(box->state);
        delete box;
    }
    box = nullptr;
}

// Returns true only when the stored phase changed. An empty text is refused, so a phase cannot be
// erased this way.
bool call_app_store_phase(call_object& record, const str& text) {
    if (text.empty() || record.app_phase.equals(text)) return false;
    cobjs.set(record, cobj_col::app_phase, text);
    return true;
}

// Unlike the phase, an empty text is a valid value here and empties the stored prompts.
bool call_app_store_prompts(call_object& record, const str& items) {
    if (record.app_prompts.equals(items)) return false;
    cobjs.set(record, cobj_col::app_prompts, items);
    return true;
}

// The reference points into a map node, which stays in place while other rows are added or
// deleted. Both parties are written twice, so that the original_ columns keep the first values
// when from or to is changed later.
call_object& cobj_new_call(const str& call_id, int tenant, const str& from, const str& to) {
    call_object& record = *cobjs.record(cobjs.new_row());
    cobjs.set(record, cobj_col::call_id, call_id);
    cobjs.set(record, cobj_col::domain, tenant);
    cobjs.set(record, cobj_col::original_from, from);
    cobjs.set(record, cobj_col::from, from);
    cobjs.set(record, cobj_col::original_to, to);
    cobjs.set(record, cobj_col::to, to);
    return record;
}

// Holds are counted and may be nested; the rows deleted meanwhile are freed when the last one
// ends. A reference to a record must not be used beyond the hold that protects it.
call_record_hold::call_record_hold() { cobjs.hold(); }

call_record_hold::~call_record_hold() { cobjs.release_hold(); }

namespace {

void free_named(named_cell* cell) {
    while (cell) {
        // The next pointer is read before the cell is deleted, as it lies inside that cell.
        named_cell* next = cell->next;
        delete cell;
        cell = next;
    }
}

}  // namespace

// The record owns its chain of named cells through a plain pointer, so they must be freed here,
// also for a record that leaves the graveyard.
call_object::~call_object() { free_named(named); }
call_leg::~call_leg() { free_named(named); }

namespace {

// Tells which type stands behind a field's untyped address. type_of is defined for these four
// only, so a column of another C++ type does not build until it is added here and in the switches
// below.
enum class value_type : uint8_t { text, number, time, ids };

template <class T>
constexpr value_type type_of();
template <>
constexpr value_type type_of<str>() {
    return value_type::text;
}
template <>
constexpr value_type type_of<int>() {
    return value_type::number;
}
template <>
constexpr value_type type_of<usec_time>() {
    return value_type::time;
}
template <>
constexpr value_type type_of<id_set>() {
    return value_type::ids;
}

// A field's number is its position in the entry arrays; the entry itself does not store it.
struct field_entry {
    const char* text;
    bool indexed;
    value_type type;
};

// Each line of the column lists becomes one entry, columns first and cells after them. The enums
// cobj_number and leg_number must follow the same order, since their values are used as positions
// in these arrays.
#define QUILM_ENTRY(field, text, type, indexed) {text, indexed != 0, type_of<type>()},
const field_entry cobj_entries[] = {QUILM_CALL_OBJECT_COLUMNS(QUILM_ENTRY) QUILM_CALL_OBJECT_CELLS(QUILM_ENTRY)};
const field_entry leg_entries[] = {QUILM_CALL_LEG_COLUMNS(QUILM_ENTRY) QUILM_CALL_LEG_CELLS(QUILM_ENTRY)};
#undef QUILM_ENTRY

// These compare totals only; the order of the columns is checked further down against the
// catalogue.
static_assert(sizeof(cobj_entries) / sizeof(cobj_entries[0]) == size_t(cobj_number::count));
static_assert(sizeof(leg_entries) / sizeof(leg_entries[0]) == size_t(leg_number::count));

// A time is never an index key: nothing looks a call up by its time stamp.
#define QUILM_NO_TIME_INDEX(field, text, type, indexed) \
    static_assert(!(indexed && type_of<type>() == value_type::time), "no index of times");                   \
    static_assert(!(indexed && type_of<type>() == value_type::ids), "no index of id sets");
// The constructor gives every indexed field that is not text a number index, which reads the cell
// as an int. An indexed time or id set would be read as the wrong type, so the build stops here.
QUILM_CALL_OBJECT_COLUMNS(QUILM_NO_TIME_INDEX)
QUILM_CALL_LEG_COLUMNS(QUILM_NO_TIME_INDEX)
#undef QUILM_NO_TIME_INDEX

// The records' columns are the catalogue's (config/columns/cobjs_list.h, legs_list.h):
// its texts in its order, whatever the fields are called in code.
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    // The loop ends at the first difference or at the end of a, so the texts are equal only if
    // both end there: "from" and "from2" stop at a zero byte and a "2". It is constexpr because
    // static_assert needs the result while compiling.
    return *a == *b;
}
// The catalogue lists are written with these macros. Defined this way, they make each list an
// array of its column texts, and the macros are removed afterwards so that later code can define
// them anew.
#define quilm_store_table(t) constexpr const char* t##_catalogue_texts[] = {
#define quilm_column(identifier, text, indexed, encrypted) text,
#define quilm_store_table_end(t) };
#include "config/columns/cobjs_list.h"
#include "config/columns/legs_list.h"
#undef quilm_store_table
#undef quilm_column
#undef quilm_store_table_end
// Each column adds a +1, so three columns expand to 0 +1 +1 +1, which is 3, and a column missing
// on either side fails the comparison.
#define QUILM_ONE(field, text, type, indexed) +1
static_assert(std::size(cobjs_catalogue_texts) == 0 QUILM_CALL_OBJECT_COLUMNS(QUILM_ONE));
static_assert(std::size(legs_catalogue_texts) == 0 QUILM_CALL_LEG_COLUMNS(QUILM_ONE));
#undef QUILM_ONE
// Compares name by name at each field number. Two swapped columns keep the count right but stop
// the build here.
#define QUILM_SAME(field, name, type, indexed) \
    static_assert(same_text(cobjs_catalogue_texts[cobj_number::field], name));
QUILM_CALL_OBJECT_COLUMNS(QUILM_SAME)
#undef QUILM_SAME
#define QUILM_SAME(field, name, type, indexed) \
    static_assert(same_text(legs_catalogue_texts[leg_number::field], name));
QUILM_CALL_LEG_COLUMNS(QUILM_SAME)
#undef QUILM_SAME

// What the store needs to know of its record kind.
template <class R>
struct kind;

#define QUILM_ADDRESS(field, text, type, indexed) \
    case cobj_number::field: return &r.field;
// The switch has one case per column and cell. Any other number gives a null pointer, which the
// typed accessors below dereference unchecked, so they need a valid field number.
void* cobj_address(call_object& r, int n) {
    switch (n) { QUILM_CALL_OBJECT_COLUMNS(QUILM_ADDRESS) QUILM_CALL_OBJECT_CELLS(QUILM_ADDRESS) }
    return nullptr;
}
#undef QUILM_ADDRESS
#define QUILM_ADDRESS(field, text, type, indexed) \
    case leg_number::field: return &r.field;
void* leg_address(call_leg& r, int n) {
    switch (n) { QUILM_CALL_LEG_COLUMNS(QUILM_ADDRESS) QUILM_CALL_LEG_CELLS(QUILM_ADDRESS) }
    return nullptr;
}
#undef QUILM_ADDRESS

// The specializations for call and leg have the same members, so the store's loops can run over
// either record without knowing its fields.
template <>
struct kind<call_object> {
    static constexpr int count = cobj_number::count;
    static const field_entry* entries() { return cobj_entries; }
    static void* address(call_object& r, int n) { return cobj_address(r, n); }
};

template <>
struct kind<call_leg> {
    static constexpr int count = leg_number::count;
    static const field_entry* entries() { return leg_entries; }
    static void* address(call_leg& r, int n) { return leg_address(r, n); }
};

template <class R>
value_type type_at(int n) {
    return kind<R>::entries()[n].type;
}
// The four accessors cast without a check, so the caller must know the field's type, normally from
// type_at. They return a writable reference even for a const record; code that was given a const
// record must only read through it.
template <class R>
str& text_at(const R& r, int n) {
    return *static_cast<str*>(kind<R>::address(const_cast<R&>(r), n));
}
template <class R>
int& number_at(const R& r, int n) {
    return *static_cast<int*>(kind<R>::address(const_cast<R&>(r), n));
}
template <class R>
usec_time& time_at(const R& r, int n) {
    return *static_cast<usec_time*>(kind<R>::address(const_cast<R&>(r), n));
}
template <class R>
id_set& ids_at(const R& r, int n) {
    return *static_cast<id_set*>(kind<R>::address(const_cast<R&>(r), n));
}

// The members that refused a call were always kept as a set of texts, in
// the order of their digits; every other set reads in ascending order.
template <class R>
bool ids_by_digits(int n) {
    return std::is_same_v<R, call_object> && n == cobj_number::rejected_by;
}

// Field n lives in word n / 64 at bit n % 64: field 70 is bit 6 of word 1. The 1 is widened to 64
// bits before the shift, as an int could not be shifted that far.
inline bool bit(const uint64_t* bits, int n) { return bits[n >> 6] >> (n & 63) & 1; }
inline void set_bit(uint64_t* bits, int n) { bits[n >> 6] |= uint64_t(1) << (n & 63); }
inline void clear_bit(uint64_t* bits, int n) { bits[n >> 6] &= ~(uint64_t(1) << (n & 63)); }

// The text of a working cell that the call's application state keeps.
bool state_cell(const call_object& r, int number, str& out) {
    // The state counts its cells from 1, so app_cell1 becomes 1 and app_cell8 becomes 8. A false
    // result means that the record's own cell holds the text: there is no state, the column is
    // another one, or the state does not keep this cell.
    const call_app_state_kind* k = r.app.kind();
    if (!k || number < cobj_number::app_cell1 || number > cobj_number::app_cell8) return false;
    return k->cell(r.app.get(), r, number - cobj_number::app_cell1 + 1, out);
}
// Legs have no application state. This overload lets the store's templates ask without telling the
// two kinds apart.
bool state_cell(const call_leg&, int, str&) { return false; }

// A write by name of a working cell goes into the state that keeps it too.
void set_state_cell(call_object& r, int number, const str& value) {
    const call_app_state_kind* k = r.app.kind();
    if (!k || number < cobj_number::app_cell1 || number > cobj_number::app_cell8) return;
    k->set_cell(r.app.get(), number - cobj_number::app_cell1 + 1, value);
}
void set_state_cell(call_leg&, int, const str&) {}

// The by-name table: column text -> field number.
template <class R>
const std::unordered_map<std::string_view, int16_t>& name_table() {
    // Built at the first use and never deleted, so it can still be used while static objects such
    // as cobjs are destroyed. The keys are views into the entries' constant texts and stay valid
    // as long.
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string_view, int16_t>();
        for (int i = 0; i < kind<R>::count; i++) t->emplace(kind<R>::entries()[i].text, int16_t(i));
        return t;
    }();
    return *table;
}

template <class R>
const std::vector<str>& texts() {
    // The same names as str objects, also kept for the whole run, so that column_text can return a
    // reference.
    static const auto* all = [] {
        auto* t = new std::vector<str>();
        for (int i = 0; i < kind<R>::count; i++) t->push_back(str(kind<R>::entries()[i].text));
        return t;
    }();
    return *all;
}

named_cell* named_slot(named_cell* list, const str& name) {
    for (named_cell* c = list; c; c = c->next)
        if (c->name.equals(name)) return c;
    return nullptr;
}

template <class R>
str& make_named_slot(R& r, const str& name) {
    // An existing cell is reused, so a name occurs once in the chain. A new one goes to the end,
    // which keeps the cells in the order in which they were first written.
    if (named_cell* c = named_slot(r.named, name)) return c->value;
    named_cell** end = &r.named;
    while (*end) end = &(*end)->next;
    *end = new named_cell{str(name.data(), name.length()), str(), nullptr};
    return (*end)->value;
}

template <class R>
void erase_named_slot(R& r, const str& name) {
    // Walks over the links rather than the cells, so removing the first cell needs no special
    // case. The return after the delete is needed, because the loop step would read the freed
    // cell.
    for (named_cell** p = &r.named; *p; p = &(*p)->next)
        if ((*p)->name.equals(name)) {
            named_cell* gone = *p;
            *p = gone->next;
            delete gone;
            return;
        }
}

// The decimal text of a time, as the call phases write their stamps.
str time_text(usec_time t) { return t.is_zero() ? str("0.000000") : t.to_text(); }

// A time as written by name: "seconds.microseconds"; plain seconds too.
usec_time time_of_text(const str& text) {
    usec_time t = usec_time::from_seconds_text(text);
    // A zero result from a text without a point is read again as whole seconds: "12" becomes
    // 12000000 microseconds. "0.000000" has a point and stays zero.
    if (t.is_zero() && text.find('.') < 0) return usec_time(uint64_t(text.to_long()) * 1000000u);
    return t;
}

// One value's ids: the indexes of int fields.
class number_index {
public:
    // The first id of a value is stored in the slot itself, and a set is made only for the second.
    // With value 3, adding row 7 gives single 7, and adding row 9 gives the set {7, 9}. From then
    // on the set counts and single is ignored. An id of 0 means a free slot, so no row may have
    // it.
    void add(int id, int value) {
        slot& s = ids[value];
        if (s.more) {
            s.more->insert(id);
        } else if (s.single == 0) {
            s.single = id;
        } else if (s.single != id) {
            s.more = new int_set();
            s.more->insert(s.single);
            s.more->insert(id);
        }
    }
    // The value's slot is removed once its last id is gone. An id that is not filed under the
    // value changes nothing.
    void remove(int id, int value) {
        auto it = ids.find(value);
        if (it == ids.end()) return;
        slot& s = it->second;
        if (s.more) {
            s.more->erase(id);
            if (!s.more->empty()) return;
            delete s.more;
        } else if (s.single != id) {
            return;
        }
        ids.erase(it);
    }
    // A larger result points at the index's own set instead of copying it, so it must be used
    // before the index changes again.
    index_ids find(int value) const {
        auto it = ids.find(value);
        if (it == ids.end()) return index_ids();
        index_ids out;
        if (it->second.more) out.set = it->second.more;
        else out.single = it->second.single;
        return out;
    }
    void clear() {
        // The slots own their sets through plain pointers, so these are deleted before the map is
        // emptied.
        for (auto& [value, s] : ids) delete s.more;
        ids.clear();
    }
    ~number_index() { clear(); }

private:
    struct slot {
        int single = 0;
        int_set* more = nullptr;
    };
    std::unordered_map<int, slot> ids;
};

}  // namespace

template <class R>
struct record_store_data {
    std::map<int, R> records;   // in id order, for the scans and the id lists
    // The same by hash: an event finds its call in one probe instead of a
    // walk down the tree.
    std::unordered_map<int, R*> by_id;
    // By field number; null for a field without an index.
    std::vector<std::unique_ptr<value_index>> text_indexes;
    // Has the same numbering as text_indexes; for one field at most one of the two is filled.
    std::vector<std::unique_ptr<number_index>> number_indexes;
    // Records deleted while a hold lasted.
    std::vector<typename std::map<int, R>::node_type> graveyard;

    void index_add(int n, const R& r) {
        if (value_index* t = text_indexes[size_t(n)].get()) t->add(r.row, text_at(r, n));
        else if (number_index* x = number_indexes[size_t(n)].get()) x->add(r.row, number_at(r, n));
    }
    // Has to run while the cell still holds the value it was filed under, because the entry is
    // looked up by that value.
    void index_remove(int n, const R& r) {
        if (value_index* t = text_indexes[size_t(n)].get()) t->remove(r.row, text_at(r, n));
        else if (number_index* x = number_indexes[size_t(n)].get()) x->remove(r.row, number_at(r, n));
    }
    bool indexed(int n) const { return text_indexes[size_t(n)] || number_indexes[size_t(n)]; }
    // False means that no index can answer this condition, not that nothing matches; the caller
    // then has to scan. Condition type 0 is a text, 1 a number, and the rest are times.
    bool find_indexed(const record_condition& c, index_ids& out) const {
        if (c.type == 0) {
            const value_index* t = text_indexes[size_t(c.number)].get();
            if (!t) return false;
            out = t->find(*c.text_value);
            return true;
        }
        // The index keeps a field written empty under 0, which a query for
        // 0 must not find: the scan tells them apart.
        if (c.type == 1 && c.number_value != 0) {
            const number_index* x = number_indexes[size_t(c.number)].get();
            if (!x) return false;
            out = x->find(c.number_value);
            return true;
        }
        return false;
    }
    // A number or time field never written, or written empty, holds 0 but
    // is not the value 0: a query for the id 0 finds only a written 0, as
    // the text "0" never equalled the empty text.
    static bool written(const R& r, int n) { return bit(r.present, n) && !bit(r.blank, n); }
    // Zero needs the extra check because an unwritten and an emptied cell also hold it. A number
    // column of a new row is not found under 0, but it is once 0 has been assigned.
    static bool matches(const R& r, const record_condition& c) {
        switch (c.type) {
        case 0: return text_at(r, c.number).equals(*c.text_value);
        case 1:
            return number_at(r, c.number) == c.number_value && (c.number_value != 0 || written(r, c.number));
        default: return time_at(r, c.number) == c.time_value && (!c.time_value.is_zero() || written(r, c.number));
        }
    }
    // All conditions must hold; with none, every record matches.
    static bool matches(const R& r, int n, const record_condition* c) {
        for (int i = 0; i < n; i++)
            if (!matches(r, c[i])) return false;
        return true;
    }
};

namespace {

// The text a field answers by name.
template <class R>
str text_of(const R& r, int n) {
    // The marks are asked in a fixed order: a field not present reads empty, then a kept spelling
    // wins, then blank reads empty, and only then is the value formatted.
    if (!bit(r.present, n)) return str();
    switch (type_at<R>(n)) {
    case value_type::text: return text_at(r, n);
    case value_type::number:
    case value_type::time:
    case value_type::ids:
        // The original spelling lies in the named chain under the column's own name: a number
        // written as "007" reads "007" here while the cell holds 7.
        if (bit(r.spelled, n))
            if (named_cell* c = named_slot(r.named, texts<R>()[size_t(n)])) return c->value;
        if (bit(r.blank, n)) return str();
        switch (type_at<R>(n)) {
        case value_type::number: return str(number_at(r, n));
        case value_type::time: return time_text(time_at(r, n));
        case value_type::ids: return ids_by_digits<R>(n) ? ids_at(r, n).to_text_by_digits() : ids_at(r, n).to_text();
        case value_type::text: break;
        }
        return str();
    }
    return str();
}

}  // namespace

template <class R>
record_store<R>::record_store() : data(new record_store_data<R>()) {
    // Both lists get a place for every field, null where there is no index, so that a field number
    // can be used as position without a check.
    data->text_indexes.resize(size_t(kind<R>::count));
    data->number_indexes.resize(size_t(kind<R>::count));
    for (int i = 0; i < kind<R>::count; i++) {
        if (!kind<R>::entries()[i].indexed) continue;
        if (type_at<R>(i) == value_type::text) data->text_indexes[size_t(i)] = std::make_unique<value_index>();
        else data->number_indexes[size_t(i)] = std::make_unique<number_index>();
    }
}

template <class R>
record_store<R>::~record_store() {
    delete data;
}

template <class R>
R* record_store<R>::record_slow(int id) const {
    // Fills the store's one-record cache, last_id and last_record. Whatever removes a record must
    // reset last_record, or a later lookup could return a freed one. A miss leaves the cache as it
    // was.
    auto it = data->by_id.find(id);
    if (it == data->by_id.end()) return nullptr;
    last_id = id;
    last_record = it->second;
    return last_record;
}

template <class R>
void record_store<R>::release_hold() {
    // A release without a hold is ignored. Clearing the graveyard ends the life of the kept
    // records, and references to them with it.
    if (holds > 0 && --holds == 0) data->graveyard.clear();
}

template <class R>
void record_store<R>::clear() {
    // During a hold the nodes are moved out instead of destroyed. Row 0 marks them as deleted, so
    // that writes through old references are refused.
    if (holds > 0)
        for (auto it = data->records.begin(); it != data->records.end();) {
            it->second.row = 0;
            // The successor is taken first, because after the extract the iterator no longer
            // belongs to the map.
            auto next = std::next(it);
            data->graveyard.push_back(data->records.extract(it));
            it = next;
        }
    data->records.clear();
    data->by_id.clear();
    last_record = nullptr;
    // next_id is left alone, so ids from before the clear are not given out again and an old id
    // cannot name a new record.
    live = 0;
    for (auto& index : data->text_indexes)
        if (index) index->clear();
    for (auto& index : data->number_indexes)
        if (index) index->clear();
}

template <class R>
int record_store<R>::first() const {
    // 0 stands for no record here and in the other functions that return an id.
    return data->records.empty() ? 0 : data->records.begin()->first;
}

template <class R>
int_set record_store<R>::all_ids() const {
    int_set ids;
    for (const auto& [id, r] : data->records) ids.insert(id);
    return ids;
}

template <class R>
str record_store<R>::stats_json() const {
    str out;
    // The idx figure is the id that the next new row will get, not the last one given.
    str_format_2(out, "{\"idx\":%d,\"size\":%d}", format_arg_int(next_id), format_arg_int(size()));
    return out;
}

template <class R>
int record_store<R>::new_row() {
    int id = next_id++;
    // The record is built inside the map node, whose address does not change, so by_id can keep a
    // plain pointer to it.
    R& r = data->records[id];
    r.row = id;
    data->by_id.emplace(id, &r);
    live++;
    // The indexed cells exist, empty, from the start.
    for (int i = 0; i < kind<R>::count; i++)
        if (data->indexed(i)) {
            // Typed cells are also marked blank, so they read as empty instead of "0". Filing the
            // row under the empty value now means that the first assign finds an entry to remove.
            set_bit(r.present, i);
            if (type_at<R>(i) != value_type::text) set_bit(r.blank, i);
            data->index_add(i, r);
        }
    return id;
}

template <class R>
int record_store<R>::copy_row(int id) {
    // The new row is made before the source is looked up, so an unknown id yields an empty row
    // rather than none.
    int copy = new_row();
    const R* from = record(id);
    if (!from) return copy;
    R& to = *record(copy);
    for (int i = 0; i < kind<R>::count; i++) {
        str kept;
        // The copy does not share the application state. Text that the state keeps is written into
        // the copy's own cells instead.
        if (state_cell(*from, i, kept)) assign(to, i, text_at(to, i), kept);
        else if (bit(from->present, i)) copy_cell(to, *from, i);
    }
    // The chain also holds spellings stored under column names. copy_cell has taken those over, so
    // only names that are no column are copied here.
    for (const named_cell* c = from->named; c; c = c->next)
        if (column_named(c->name) < 0) make_named_slot(to, c->name) = c->value;
    return copy;
}

// The written cell's value through assign, which keeps the indexes, then
// whether it was written empty and the text it was given by name.
template <class R>
void record_store<R>::copy_cell(R& to, const R& from, int n) {
    switch (type_at<R>(n)) {
    // Text cells are done after the assign, as they use neither the blank nor the spelled mark.
    case value_type::text: assign(to, n, text_at(to, n), text_at(from, n)); return;
    case value_type::number: assign(to, n, number_at(to, n), number_at(from, n)); break;
    case value_type::time: assign(to, n, time_at(to, n), time_at(from, n)); break;
    case value_type::ids: assign(to, n, ids_at(to, n), ids_at(from, n)); break;
    }
    // The marks are set after the assign, which clears them through mark_typed_value.
    if (bit(from.blank, n)) set_bit(to.blank, n);
    if (bit(from.spelled, n))
        if (named_cell* c = named_slot(from.named, texts<R>()[size_t(n)])) {
            set_bit(to.spelled, n);
            make_named_slot(to, c->name) = c->value;
        }
}

template <class R>
void record_store<R>::delete_row(int id) {
    auto it = data->records.find(id);
    if (it == data->records.end()) return;
    // The indexes are cleaned first, while the cells still hold the values they are filed under.
    for (int i = 0; i < kind<R>::count; i++)
        if (data->indexed(i)) data->index_remove(i, it->second);
    if (id == last_id) last_record = nullptr;
    data->by_id.erase(id);
    live--;
    if (holds > 0) {
        // Holders of a reference can still read the record until the hold ends, while row 0 makes
        // the store refuse their writes.
        it->second.row = 0;
        data->graveyard.push_back(data->records.extract(it));
    } else {
        data->records.erase(it);
    }
}

template <class R>
void record_store<R>::assign(R& r, int n, str& cell, const str& value) {
    // Row 0 is a deleted record kept by a hold; it has left the indexes and must not be filed
    // again.
    if (r.row == 0) return;
    // A call that changes to another application gives up the state of the old one before the new
    // name is stored. Writing the same name again keeps the state.
    if constexpr (std::is_same_v<R, call_object>)
        if (n == cobj_number::app_name && r.app.kind() && !r.app_name.equals(value)) call_app_state_release(r);
    // Marked before the comparison, so that writing an empty text into a cell never written still
    // makes it present.
    set_bit(r.present, n);
    if (cell.equals(value)) return;
    if (value_index* index = data->text_indexes[size_t(n)].get()) {
        // The old entry is removed by the cell's present value, so the index is updated before the
        // cell.
        index->remove(r.row, cell);
        index->add(r.row, value);
    }
    cell = value;
}

// Every typed write ends an earlier blank or spelling. Without this a cell written as "007" and
// then assigned 8 would still read "007".
template <class R>
void record_store<R>::mark_typed_value(R& r, int n) {
    set_bit(r.present, n);
    clear_bit(r.blank, n);
    if (bit(r.spelled, n)) {
        clear_bit(r.spelled, n);
        erase_named_slot(r, texts<R>()[size_t(n)]);
    }
}

template <class R>
void record_store<R>::assign(R& r, int n, int& cell, int value) {
    if (r.row == 0) return;
    // Comes before the equality test: a blank cell already holds 0, and assigning 0 must turn it
    // into a written 0.
    mark_typed_value(r, n);
    if (cell == value) return;
    if (number_index* index = data->number_indexes[size_t(n)].get()) {
        index->remove(r.row, cell);
        index->add(r.row, value);
    }
    cell = value;
}

// Times need no index step, since an index of times is ruled out when the program is built.
template <class R>
void record_store<R>::assign(R& r, int n, usec_time& cell, usec_time value) {
    if (r.row == 0) return;
    mark_typed_value(r, n);
    cell = value;
}

template <class R>
void record_store<R>::assign(R& r, int n, id_set& cell, const id_set& value) {
    if (r.row == 0) return;
    mark_typed_value(r, n);
    cell = value;
}

template <class R>
void record_store<R>::add_to_set(R& r, int n, id_set& cell, int value) {
    // Adds in place instead of copying the set. The cell becomes written even if the id was in it
    // already.
    if (r.row == 0) return;
    mark_typed_value(r, n);
    cell.insert(value);
}

template <class R>
void record_store<R>::set_empty(R& r, int n) {
    if (r.row == 0) return;
    switch (type_at<R>(n)) {
    // An empty text speaks for itself. The other types have no empty value, so the blank mark
    // below tells them from a real 0 or an empty set; it must follow the assign, which clears it.
    case value_type::text: assign(r, n, text_at(r, n), empty_str); return;
    case value_type::number: assign(r, n, number_at(r, n), 0); break;
    case value_type::time: assign(r, n, time_at(r, n), usec_time()); break;
    case value_type::ids: assign(r, n, ids_at(r, n), id_set()); break;
    }
    set_bit(r.blank, n);
}

// Moves the text out without a copy and leaves the cell present but empty.
template <class R>
str record_store<R>::take(int id, field<str> c) {
    R* r = record(id);
    if (!r) return str();
    set_bit(r->present, c.number);
    str& cell = r->*c.member;
    if (cell.empty()) return str();
    if (value_index* index = data->text_indexes[size_t(c.number)].get()) {
        // The row is filed under the empty text while the cell still has its old value. The cell
        // must therefore really be empty after the move, or index and record would disagree.
        index->remove(id, cell);
        index->add(id, empty_str);
    }
    return std::move(cell);
}

template <class R>
void record_store<R>::clear_cell(R& r, int n) {
    if (r.row == 0) return;
    // An indexed column has to stay in its index, so it becomes empty but remains present. Other
    // columns become absent, which has_cell_named can tell apart.
    if (data->indexed(n)) {
        set_empty(r, n);
        return;
    }
    clear_bit(r.present, n);
    clear_bit(r.blank, n);
    if (bit(r.spelled, n)) {
        clear_bit(r.spelled, n);
        erase_named_slot(r, texts<R>()[size_t(n)]);
    }
    switch (type_at<R>(n)) {
    case value_type::text: text_at(r, n) = str(); break;
    case value_type::number: number_at(r, n) = 0; break;
    case value_type::time: time_at(r, n) = usec_time(); break;
    case value_type::ids: ids_at(r, n).clear(); break;
    }
}

// Takes at most three conditions, the size of found. A single one without an index makes the whole
// query a scan.
template <class R>
int_set record_store<R>::query(int n, const record_condition* c) const {
    int_set out;
    index_ids found[3];
    bool all_indexed = true;
    for (int i = 0; i < n && all_indexed; i++) all_indexed = data->find_indexed(c[i], found[i]);
    if (all_indexed) {
        index_ids_common(found, n, out);
        return out;
    }
    for (const auto& [id, r] : data->records)
        if (record_store_data<R>::matches(r, n, c)) out.insert(id);
    return out;
}

template <class R>
int record_store<R>::query_first(int n, const record_condition* c) const {
    index_ids found[3];
    // One indexed condition is answered without building a set. The scan below runs in id order,
    // so both ways return the lowest matching id.
    if (n == 1 && data->find_indexed(c[0], found[0])) return found[0].empty() ? 0 : found[0].front();
    bool all_indexed = true;
    for (int i = 0; i < n && all_indexed; i++) all_indexed = data->find_indexed(c[i], found[i]);
    if (all_indexed) {
        int_set out;
        index_ids_common(found, n, out);
        return out.empty() ? 0 : out.front();
    }
    for (const auto& [id, r] : data->records)
        if (record_store_data<R>::matches(r, n, c)) return id;
    return 0;
}

template <class R>
int record_store<R>::query_last(const record_condition& c) const {
    index_ids found;
    if (data->find_indexed(c, found)) return found.empty() ? 0 : found.back();
    // Scans from the highest id downwards, so the first match is the last row.
    for (auto it = data->records.rbegin(); it != data->records.rend(); ++it)
        if (record_store_data<R>::matches(it->second, c)) return it->first;
    return 0;
}

template <class R>
int record_store<R>::query_count(int n, const record_condition* c) const {
    index_ids found[3];
    // With one indexed condition the size of the index entry is the answer, and no ids are
    // collected.
    if (n == 1 && data->find_indexed(c[0], found[0])) return int(found[0].size());
    bool all_indexed = true;
    for (int i = 0; i < n && all_indexed; i++) all_indexed = data->find_indexed(c[i], found[i]);
    if (all_indexed) {
        int_set out;
        index_ids_common(found, n, out);
        return int(out.size());
    }
    int count = 0;
    for (const auto& [id, r] : data->records)
        if (record_store_data<R>::matches(r, n, c)) count++;
    return count;
}

// ---- by name ----

template <class R>
int record_store<R>::column_named(const str& name) {
    const auto& table = name_table<R>();
    // The view spares a copy of the name for the lookup. The result -1 sends the by-name functions
    // to the record's chain of free names.
    auto it = table.find(std::string_view(name.data(), size_t(name.length())));
    return it == table.end() ? -1 : it->second;
}

template <class R>
const str& record_store<R>::column_text(int number) {
    // Both possible results are long-lived objects, so the returned reference stays valid; a
    // number out of range gives the empty text.
    return number >= 0 && number < kind<R>::count ? texts<R>()[size_t(number)] : empty_str;
}

template <class R>
bool record_store<R>::is_indexed(const str& name) const {
    int n = column_named(name);
    return n >= 0 && data->indexed(n);
}

template <class R>
str record_store<R>::text_at_number(int id, int number) const {
    // Reads the record's own cell only. For a working cell kept by the application state,
    // get_named can give another text.
    const R* r = record(id);
    return r ? text_of(*r, number) : str();
}

template <class R>
str record_store<R>::text_of_record(const R& r, int number) const {
    return text_of(r, number);
}

template <class R>
str record_store<R>::get_named(int id, const str& name) const {
    const R* r = record(id);
    if (!r) return str();
    int n = column_named(name);
    if (n >= 0) {
        str kept;
        // The state's text wins over the cell, whose copy may be older.
        if (state_cell(*r, n, kept)) return kept;
        return text_of(*r, n);
    }
    const named_cell* cell = named_slot(r->named, name);
    return cell ? cell->value : str();
}

template <class R>
bool record_store<R>::has_cell_named(int id, const str& name) const {
    const R* r = record(id);
    if (!r) return false;
    int n = column_named(name);
    if (n >= 0) {
        str kept;
        return bit(r->present, n) || state_cell(*r, n, kept);
    }
    // A free name counts as present even when its value is empty; get_named cannot show that
    // difference.
    return named_slot(r->named, name) != nullptr;
}

template <class R>
void record_store<R>::set_named(int id, const str& name, const str& value) {
    R* r = record(id);
    if (!r || r->row == 0) return;
    int n = column_named(name);
    if (n < 0) {
        make_named_slot(*r, name) = value;
        return;
    }
    // The state and the record's own cell both receive the value, so the two agree after a write
    // by name.
    set_state_cell(*r, n, value);
    switch (type_at<R>(n)) {
    case value_type::text: assign(*r, n, text_at(*r, n), value); return;
    case value_type::number:
    case value_type::time:
    case value_type::ids: break;
    }
    // An empty text is kept apart from zero: the cell reads back empty, and a query for 0 does not
    // find it.
    if (value.empty()) {
        set_empty(*r, n);
        return;
    }
    // The value is parsed, stored and formatted again to see whether its form would survive. "7"
    // comes back as "7" and needs nothing more, while "007" comes back as "7" and is kept as a
    // spelling.
    str canonical;
    if (type_at<R>(n) == value_type::number) {
        int v = value.to_int();
        assign(*r, n, number_at(*r, n), v);
        canonical = str(v);
    } else if (type_at<R>(n) == value_type::ids) {
        id_set v = id_set::from_text(value);
        assign(*r, n, ids_at(*r, n), v);
        canonical = ids_by_digits<R>(n) ? v.to_text_by_digits() : v.to_text();
    } else {
        usec_time v = time_of_text(value);
        assign(*r, n, time_at(*r, n), v);
        canonical = time_text(v);
    }
    // Read back as written, whatever its form.
    if (!canonical.equals(value)) {
        set_bit(r->spelled, n);
        make_named_slot(*r, texts<R>()[size_t(n)]) = value;
    }
}

template <class R>
void record_store<R>::clear_cell_named(int id, const str& name) {
    R* r = record(id);
    if (!r || r->row == 0) return;
    int n = column_named(name);
    if (n >= 0) {
        // The state cannot mark a cell as absent through this call, so it is given the empty text.
        set_state_cell(*r, n, empty_str);
        clear_cell(*r, n);
        return;
    }
    erase_named_slot(*r, name);
}

template <class R>
int_set record_store<R>::find_all_named(const str& name, const str& value) const {
    int n = column_named(name);
    // Working cells may lie in a state that neither the index nor the cell reflects, so they are
    // compared record by record. Typed columns are too, because here the text counts: a search for
    // "007" does not find a cell that reads "7".
    bool kept_by_states = std::is_same_v<R, call_object> && n >= cobj_number::app_cell1 && n <= cobj_number::app_cell8;
    if (n >= 0 && !kept_by_states && type_at<R>(n) == value_type::text) {
        const record_condition c[] = {record_condition_of(int16_t(n), value)};
        return query(1, c);
    }
    int_set out;
    for (const auto& [id, r] : data->records) {
        str kept;
        if (n >= 0) {
            if ((state_cell(r, n, kept) ? kept : text_of(r, n)).equals(value)) out.insert(id);
            continue;
        }
        const named_cell* cell = named_slot(r.named, name);
        // A record without the free name compares as empty, so a search for the empty text also
        // finds the records that never had it.
        if ((cell ? cell->value : empty_str).equals(value)) out.insert(id);
    }
    return out;
}

template <class R>
int record_store<R>::find_named(const str& name, const str& value) const {
    int n = column_named(name);
    bool kept_by_states = std::is_same_v<R, call_object> && n >= cobj_number::app_cell1 && n <= cobj_number::app_cell8;
    if (n >= 0 && !kept_by_states && type_at<R>(n) == value_type::text) {
        const record_condition c[] = {record_condition_of(int16_t(n), value)};
        return query_first(1, c);
    }
    // The ids come in ascending order, so the front is the lowest match, as in the indexed way
    // above.
    int_set all = find_all_named(name, value);
    return all.empty() ? 0 : all.front();
}

template <class R>
void record_store<R>::each_named(int id, void (*emit)(void* out, const str& name, const str& value),
                                 void* out) const {
    const R* r = record(id);
    if (!r) return;
    for (int i = 0; i < kind<R>::count; i++) {
        str kept;
        // The texts handed to emit are temporary; a receiver that wants to keep one has to copy it
        // during the call.
        if (state_cell(*r, i, kept)) emit(out, texts<R>()[size_t(i)], kept);
        else if (bit(r->present, i)) emit(out, texts<R>()[size_t(i)], text_of(*r, i));
    }
    // Spellings stored under a column's name are left out, since text_of has already delivered
    // them with their column.
    for (const named_cell* c = r->named; c; c = c->next)
        if (column_named(c->name) < 0) emit(out, c->name, c->value);
}

void call_app_state_release(call_object& record) {
    if (!record.app.kind()) return;
    // The state is taken off the record before anything is written, so the writes below cannot
    // start a second release. The local handle keeps the state alive while its texts are read.
    call_app_state app = std::move(record.app);
    record.app = call_app_state();
    const cobj_field working[] = {cobj_col::app_cell1, cobj_col::app_cell2, cobj_col::app_cell3, cobj_col::app_cell4,
                                  cobj_col::app_cell5, cobj_col::app_cell6, cobj_col::app_cell7, cobj_col::app_cell8};
    for (int k = 1; k <= 8; k++) {
        str kept;
        // Each text that the state kept moves into the record's own cell, so the working cells
        // read the same after the state is gone.
        if (app.kind()->cell(app.get(), record, k, kept)) cobjs.set(record, working[k - 1], kept);
    }
}

// The member functions are defined only in this source, so each record kind needs its
// instantiation here, besides its kind specialization above.
template class record_store<call_object>;
template class record_store<call_leg>;
