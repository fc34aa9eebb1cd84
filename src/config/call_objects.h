// The call logic as the areas below it reach it: a call object's own log and
// its hang-up. The call control registers both; every area from the
// configuration up (codec choices, account deletion, call ports, media events,
// planned stops) calls them.
#pragma once
#include "config/call_records.h"
#include "core/registry.h"

class str;

// A line for the call object's own log, and for the system and tenant log.
extern provider<void(int call_object, int category, int level, int tenant, const str& text, const str& attachment)>
    cobj_log;
// Hangs up every active leg of the call; with immediate the legs leave the leg
// store and the call object goes at once.
extern provider<void(int call_object, int code, const str& reason, bool immediate)> cobj_hangup;

// The write-back of a call application's view as it goes: every cell whose
// value differs from the one loaded is set, and the row's change is reported
// once, when the writer goes.
class cobj_write_back {
public:
    explicit cobj_write_back(int call_object) : call(call_object) {}
    ~cobj_write_back();
    cobj_write_back(const cobj_write_back&) = delete;
    cobj_write_back& operator=(const cobj_write_back&) = delete;
    void cell(cobj_field column, const str& value, const str& loaded);
    // A cell kept outside the record (the application's state) changed.
    void changed() { written = true; }

private:
    int call;
    bool written = false;
};
