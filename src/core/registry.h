// How a lower area reaches code of a higher one without including it. The area
// that needs a service declares it here as a provider (one implementation, which
// answers) or a named event (a notification with any number of subscribers); the
// area that implements it registers from its own start function, right beside
// the implementation, so one grep for the name finds caller, registration and
// code. The start-up checks that every required provider is registered.
#pragma once
#include <cstdint>
#include <type_traits>

class str;

enum class provider_need : uint8_t { required, optional };

// The bookkeeping every provider shares, kept in one process-wide list so the
// start-up can name what is missing.
struct provider_record {
    const char* name;
    provider_need need;
    bool provided;
    provider_record* next;
    // What a registration that was refused for want of it lacked (the
    // fields of a row, blank-separated), for the start's line; nullptr when
    // the provider was simply not registered.
    const str* lacking = nullptr;
};

// Adds the record to the list; provider objects call it from their constructors.
void provider_record_add(provider_record* record);
// The names of required providers nobody registered, blank-separated; empty
// when all are there.
str providers_missing_required();
// The same for optional ones.
str providers_absent_optional();
// The record of a provider by name, nullptr when none is declared (tests).
provider_record* provider_record_find(const char* name);

template <typename signature>
class provider;

template <typename R, typename... A>
class provider<R(A...)> {
public:
    using function = R (*)(A...);

    // The stand-in for a missing implementation is taken here, where the
    // provider is defined: elsewhere the answer's type may be declared only.
    provider(const char* name, provider_need need)
        : fn_(&absent), absent_(&absent), record_{name, need, false, nullptr} {
        provider_record_add(&record_);
    }
    provider(const provider&) = delete;
    provider& operator=(const provider&) = delete;

    // Registers the implementation; nullptr takes it back (tests).
    void provide(function f) {
        fn_ = f ? f : absent_;
        record_.provided = f != nullptr;
    }
    bool provided() const { return record_.provided; }
    // The registered implementation, nullptr when there is none.
    function current() const { return record_.provided ? fn_ : nullptr; }
    const char* name() const { return record_.name; }

    // Without an implementation a call does nothing and answers a default value;
    // callers with a better fallback ask provided() first. The hole is filled
    // by a function of its own rather than tested for, so that a call costs
    // one indirect call and no branch.
    R operator()(A... args) const { return fn_(args...); }

private:
    static R absent(A...) {
        if constexpr (!std::is_void_v<R>) return R();
    }

    function fn_;
    function absent_;
    provider_record record_;
};

// Subscriber lists are short and fixed at start; more than this is a wiring fault.
constexpr int named_event_capacity = 16;

// Ends the process with a message naming the event: too many subscribers.
[[noreturn]] void named_event_overflow(const char* name);

template <typename... A>
class named_event {
public:
    using subscriber = void (*)(A...);

    explicit constexpr named_event(const char* name) : name_(name) {}
    named_event(const named_event&) = delete;
    named_event& operator=(const named_event&) = delete;

    // A subscriber that is already there is not added twice.
    void subscribe(subscriber s) {
        for (int i = 0; i < count_; i++)
            if (subscribers_[i] == s) return;
        if (count_ == named_event_capacity) named_event_overflow(name_);
        subscribers_[count_++] = s;
    }
    void unsubscribe(subscriber s) {
        for (int i = 0; i < count_; i++) {
            if (subscribers_[i] != s) continue;
            for (int j = i + 1; j < count_; j++) subscribers_[j - 1] = subscribers_[j];
            count_--;
            return;
        }
    }
    // Subscribers run in the order they subscribed; one that subscribes during
    // the emission first hears the next one.
    void emit(A... args) const {
        int n = count_;
        for (int i = 0; i < n && i < count_; i++) subscribers_[i](args...);
    }
    int subscriber_count() const { return count_; }
    const char* name() const { return name_; }

private:
    const char* name_;
    subscriber subscribers_[named_event_capacity] = {};
    int count_ = 0;
};
