// Deferred work as data: a plain function together with the keys it is to be
// called with. Live instances are counted per function under the registry mutex,
// so that leaked timers and callbacks show up by name in the statistics.
#pragma once
#include <cstdint>
#include "core/str.h"

// The identity of a callback function of any of the seven kinds.
using callback_function = void (*)();

template <class R, class... A>
inline callback_function callback_function_id(R (*f)(A...)) {
    return reinterpret_cast<callback_function>(f);
}

class callback_argument {
public:
    using fn_none = void (*)();
    using fn_text = void (*)(const str&);
    using fn_int = void (*)(int);
    using fn_text_text = void (*)(const str&, const str&);
    using fn_text_int = void (*)(const str&, int);
    using fn_text_text_text = void (*)(const str&, const str&, const str&);
    using fn_pointer_int = void (*)(void*, int);

    callback_argument();                                   // kind 1, no function
    explicit callback_argument(fn_none fn);                // kind 1
    callback_argument(fn_text fn, const str& a);           // kind 2
    callback_argument(fn_int fn, int n);                   // kind 3
    callback_argument(fn_text_text fn, const str& a, const str& b);               // kind 4
    callback_argument(fn_text_int fn, const str& a, int n);                       // kind 5
    callback_argument(fn_text_text_text fn, const str& a, const str& b, const str& c);  // kind 6
    callback_argument(fn_pointer_int fn, void* p, int n);  // kind 7
    callback_argument(const callback_argument& other);
    callback_argument& operator=(const callback_argument& other);
    ~callback_argument();

    // Drops the function and the texts; kind, number and pointer stay.
    void clear();
    // Calls the function as its kind says; nothing without a function.
    void invoke() const;

    uint32_t kind;
    callback_function function;   // stored generically, called back by kind
    str text1;
    str text2;
    str text3;
    int32_t number;
    void* pointer;
};

// Gives a callback function its name from the system's table of callback names;
// each subsystem names its callbacks once at start-up. False, with a log line,
// for a name that is not in the table.
bool callback_function_register(const char* name, callback_function fn);
// The registered name, "unknown" for any other function.
str callback_function_name(callback_function fn);
// {"none":N,"<name>":N,...}: the live instances per function, ordered by function.
str callback_statistics_json();
