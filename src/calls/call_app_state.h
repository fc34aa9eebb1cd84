// The working state of a call's application, of the application's own
// type: what the call record knows of it, the counted handle the record and
// the views of its events share, and a view's typed reference.
#pragma once
#include <cstddef>

class str;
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
    void (*destroy)(void* state);
};

template <class S>
void call_app_destroy(void* state) {
    delete static_cast<S*>(state);
}

// The working state of the call's application, of the application's own type
// (its kind), counted: an event's view keeps its state alive when the call
// object goes during the event.
class call_app_state {
public:
    call_app_state() = default;
    call_app_state(const call_app_state& o) : box(o.box) {
        if (box) box->refs++;
    }
    call_app_state(call_app_state&& o) noexcept : box(o.box) { o.box = nullptr; }
    call_app_state& operator=(const call_app_state& o) {
        if (o.box) o.box->refs++;
        drop();
        box = o.box;
        return *this;
    }
    call_app_state& operator=(call_app_state&& o) noexcept {
        if (this != &o) {
            drop();
            box = o.box;
            o.box = nullptr;
        }
        return *this;
    }
    ~call_app_state() { drop(); }

    // Takes the state (made by new) of that kind.
    static call_app_state adopt(void* state, const call_app_state_kind* kind);
    void* get() const { return box ? box->state : nullptr; }
    const call_app_state_kind* kind() const { return box ? box->kind : nullptr; }
    bool same(const call_app_state& o) const { return box == o.box; }

private:
    struct counted {
        int refs;
        void* state;
        const call_app_state_kind* kind;
    };
    counted* box = nullptr;
    void drop();
};

// The held state of type S of a call: an application's view keeps it for
// the event.
template <class S>
class call_app_ref {
public:
    explicit call_app_ref(const call_app_state& held) : kept(held) {}
    S& operator*() const { return *static_cast<S*>(kept.get()); }
    S* operator->() const { return static_cast<S*>(kept.get()); }
    // Still the state the call holds (another application did not take the
    // call): the call's record.app.
    bool held_by(const call_app_state& app) const { return app.same(kept); }

private:
    call_app_state kept;
};

// The phase of an application whose stored texts are `texts`, in the order of
// its enum class; entry 0 is the enum's `other` (any other text), never matched.
template <class Phase, class text_type, size_t count>
Phase call_app_phase_of(const text_type (&texts)[count], const text_type& text) {
    for (size_t p = 1; p < count; p++)
        if (text.equals(texts[p])) return Phase(p);
    return Phase::other;
}

// Stores a phase's text as the call's "is", writing only a change; the empty
// text of the phase `other` is never written. True when it wrote.
bool call_app_store_phase(call_object& record, const str& text);
// Stores the prompt items still to play as the call's "if", writing only a
// change. True when it wrote.
bool call_app_store_prompts(call_object& record, const str& items);

// A call application view's hold on the call records while it lasts: the
// record it works on in place stays readable (and ignores writes) when the
// view's own event hangs the call up and deletes it.
class call_record_hold {
public:
    call_record_hold();
    ~call_record_hold();
    call_record_hold(const call_record_hold&) = delete;
    call_record_hold& operator=(const call_record_hold&) = delete;
};
