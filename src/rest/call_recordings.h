// The call recordings over REST, at system, tenant, queue and user level:
// counted, listed, downloaded (whole or as byte ranges, each download written
// to the row's access log), annotated and deleted, as the path's level and
// the viewer's group permissions allow.
#pragma once
#include "core/int_set.h"
#include "core/str.h"

struct rest_call;
class rest_reply;

// Rows of the tenant (0: all) in the viewer's (0: everyone's) reach, for the
// filter account and the days (both empty: no day filter).
int_set recording_search(int tenant, int viewer, int filter_account, const str& start_day, const str& end_day);
bool recording_matches_text(int recording, const str& filter);
str recording_json(int tenant, int recording);
bool recording_may_play(int tenant, int account, int recording);
// The longest end of the name made of bytes 32 to 126 other than "\", "/" and '"'.
str recording_download_name(const str& file);

void rest_recs(const rest_call& request, rest_reply& reply);
