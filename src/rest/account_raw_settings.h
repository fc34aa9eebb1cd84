// One account's raw settings for its tenant's administrators (and for the
// managers of a queue or hunt group): every column of its type row and users
// row, its names and phones, read and written with one activity-log line per
// changed value.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/{tenant}/user_settings/{account}: GET the columns, "alias",
// "mac" (extensions) and "time" (service flags); POST or PUT changes them.
void rest_domain_user_settings(const rest_call& request, rest_reply& reply);
