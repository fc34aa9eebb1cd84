// The view of an outbound call ("extcall") for one call event: built from the
// call object and a leg, its fields are read and changed by the event's
// handler, and its destructor writes back the attributes that changed. Between
// events the attributes live in the call object's row.
#pragma once
#include "core/str.h"

class outbound_call {
public:
    str port;              // the leg's call-port index (its id column)
    int cobj_id = 0;
    int leg_id = 0;        // 0 when built: the call's primary leg
    int account_id = 0;    // iu
    int domain_id = 0;
    str state;             // is
    str prompts;           // if
    str extension;         // i1
    str pin;               // i2
    str number;            // first blank-separated field of i3
    str max_duration;      // i5
    str digits;            // i6
    str more_numbers;      // i3 from its second field on
    str loaded_is, loaded_if, loaded_i1, loaded_i2, loaded_i3, loaded_i5, loaded_i6;

    // Missing rows read as empty; it never fails.
    outbound_call(int call_object, int leg);
    // Writes back what changed, nothing when the call object is gone.
    ~outbound_call();
    outbound_call(const outbound_call&) = delete;
    outbound_call& operator=(const outbound_call&) = delete;
};
