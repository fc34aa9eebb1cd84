// The write-back of the call applications' views; the call object's log and
// hang-up as every area reaches them (config/call_hooks.h).
#pragma once
#include "calls/call_records.h"
#include "config/call_hooks.h"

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
