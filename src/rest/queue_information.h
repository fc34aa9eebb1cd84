// What wallboards and agent clients poll of the call queues a user may
// watch: the queue list, the tenant's wallboard layout and wrap-up codes,
// agents and managers, waiting figures, the live picture of a queue and the
// daily statistics; other questions go to the script "stats.js".
#pragma once

struct rest_call;
class rest_reply;
class str;

// The user is an agent of the queue or holds the "acd" permission toward it.
bool acd_user_may_watch(int tenant, int user, int queue);
// /rest/user/{account}/acdinfo, GET.
void rest_acd_info(const rest_call& request, rest_reply& reply);
// The day key of the statistics tables: a date argument of 8 characters as
// it is, else today in the tenant's zone as DDMMYYYY.
str acd_stats_day_key(int tenant, const str& date);
