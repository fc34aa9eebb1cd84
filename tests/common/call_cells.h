// Test set-up of typed call and leg cells from the texts a test's table
// holds: the empty text writes the empty cell, any other text the value it
// reads as (a number; seconds, or seconds.microseconds), as a script writing
// the cell by name would, so that the cell's text reads back as written.
#pragma once
#include "calls/call_records.h"

template <class R>
void set_cell_text(record_store<R>& store, int id, record_field<R, str> field, const str& text) {
    store.set(id, field, text);
}
template <class R>
void set_cell_text(record_store<R>& store, int id, record_field<R, int> field, const str& text) {
    store.set_named(id, record_store<R>::column_text(field.number), text);
}
template <class R>
void set_cell_text(record_store<R>& store, int id, record_field<R, usec_time> field, const str& text) {
    store.set_named(id, record_store<R>::column_text(field.number), text);
}
