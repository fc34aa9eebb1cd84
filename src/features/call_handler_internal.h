// Small pieces the call handler's source files share; not for other areas.
#pragma once
#include "core/str.h"
#include "storage/column.h"
#include <initializer_list>

// Whether the value is one of the names (state names, call states).
bool call_handler_value_in(const str& value, std::initializer_list<const char*> names);
enum class call_handler_phase;
// Whether the phase is one of the phases.
bool call_handler_phase_in(call_handler_phase phase, std::initializer_list<call_handler_phase> phases);
// A column of the attendant's settings row (an attendants:: column).
str attendant_cell(int attendant, column setting);
// The columns of one of the ten menu entries (0 to 9): the keys it takes, its
// prompt, the pause before the prompt and its code.
struct attendant_menu_columns {
    column input, prompt, gap, code;
};
extern const attendant_menu_columns attendant_menu_entries[10];
// The user part of the call's From: the caller as dialled in.
str call_caller_user(int call);
// A caller's user part in the tenant's global number form.
str caller_global_number(int tenant, const str& user);
