// Numbers that arrive from a trunk come in the carrier's national or
// international form; before they are looked up as aliases they are brought
// into "+" form with the trunk's number plan (column glob) and its country and
// area codes (the tenant's when the trunk has neither).
#pragma once
#include "core/str.h"

str number_to_global_by_plan(int tenant, const str& number, const str& plan, const str& country_code,
                             const str& area_code);
// The number in global form by the plan of the trunk (row id as text); the
// number unchanged when the trunk has no row.
str trunk_number_to_global(const str& trunk_id, const str& number);
str trunk_number_to_global(int trunk, const str& number);

// A trunk's plan and codes as read once, for a caller that brings several of
// one call's numbers into global form.
struct trunk_number_plan {
    bool found = false;   // the trunk has a row
    int tenant = 0;
    str plan;
    str country_code;
    str area_code;
};
trunk_number_plan trunk_number_plan_of(int trunk);
str trunk_number_to_global(const trunk_number_plan& plan, const str& number);
