// Stand-in rows of the call ports for a test or a scope of it: row starts as
// a copy of the row in force (or an empty one), the test sets the fields it
// watches and applies them; the end of the scope puts back the row in force
// before, or none when there was none.
#pragma once
#include "sip/call_port_rows.h"

namespace stand_in_rows {

template <typename row_type, const row_type& (*current)(), bool (*register_row)(const row_type&),
          void (*withdraw_row)(), bool (*registered)()>
class scoped_row {
public:
    row_type row;

    // A copy of the row in force; fields the test sets replace its own.
    scoped_row() : row(current()), before(current()), had(registered()) {}
    // From an empty row: the test's fields alone, every other one does nothing.
    struct from_empty {};
    explicit scoped_row(from_empty) : row(), before(current()), had(registered()) {}
    scoped_row(const scoped_row&) = delete;
    scoped_row& operator=(const scoped_row&) = delete;
    ~scoped_row() {
        withdraw_row();
        if (had) register_row(before);
    }
    // The row as it stands now is the one in force.
    void apply() {
        withdraw_row();
        register_row(row);
    }

private:
    row_type before;
    bool had;
};

using scoped_media_row = scoped_row<call_port_media, port_media, call_port_media_register, call_port_media_withdraw,
                                    call_port_media_registered>;
using scoped_events_row = scoped_row<call_port_events, port_events, call_port_events_register,
                                     call_port_events_withdraw, call_port_events_registered>;

}  // namespace stand_in_rows
