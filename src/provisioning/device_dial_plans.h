// The digit maps phones use to know when a dialled number is complete: per
// plan name, the text in each vendor's syntax, loaded from the device dial
// plans file; a tenant picks a plan by name and templates insert it.
#pragma once
#include "core/str.h"
#include <vector>

// Merges the file's plans into the table; plans the file no longer has stay.
void load_device_dial_plans(const str& content);
// The plan's text for the vendor with the tenant's prefix filled in; the
// default plan when the name is unknown; empty when there is none.
str device_dial_plan(int tenant, const str& name, const str& vendor);
// Appends one {"id":..,"name":..} object per plan, in name order.
void device_dial_plans_json(std::vector<str>& out, const str& language);
// Numbering style of a plan: 1 nanpa, 2 row, 3 aus, 0 none (tests).
int device_dial_plan_style(const str& name);
// Every plan goes (tests).
void device_dial_plans_clear();
