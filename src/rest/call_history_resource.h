// The call history of an extension over REST: its own calls with the count of
// recent missed calls, the tenant's calls and the calls of chosen queues and
// groups, page by page; one call in detail; marks, cmc code, comment and
// category of a call.
#pragma once
#include "core/int_set.h"
#include "core/str.h"
#include "storage/column.h"
#include <cstdint>

class disk_table;
struct rest_call;
class rest_reply;

// Most entries one page holds.
constexpr int64_t history_size_limit = 500;

// Seconds back from now in which missed calls count.
int missed_calls_span(int account, int tenant);
// The cdre row's start, to the nearest second, less than span seconds before now.
bool extension_record_is_recent(int cdre_row, int64_t span, int64_t now);
// Keeps the rows of the set whose date column lies in the window; "start" and
// "end" outside the rows' dates are narrowed to them.
void history_date_window(int_set& rows, disk_table& table, column date_column, str start, str end, int tenant);

void rest_user_history(const rest_call& request, rest_reply& reply);
