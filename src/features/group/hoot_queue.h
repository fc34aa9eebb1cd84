// The message queue of a paging group: recordings, play requests, trigger
// files and call announcements wait as page messages and play one at a time,
// each in a call object of its own without a caller's leg.
#pragma once
#include "calls/emergency_calls.h"

class str;

// The provider hoot_play_request: logs, checks the target (and a user's
// right), queues the file as a "permanent" message and starts the queue.
void hoot_play_request_run(int requester, int tenant, const str& target, const str& file, page_urgency urgency,
                           page_requester kind);
// Starts the next waiting message unless another message page of the group
// runs (current: the call object that may be that page, else 0).
void hoot_play_next(int group, int current);
// The call object of a message page of the group that is not the given one.
int hoot_running_message_page(int group, int except);
// A recording of the group is complete: it waits for playback.
void page_recording_complete(int message);
void page_playback_failed_notice(int tenant, int message);
// The web's stop of the group's running message page.
void paging_stop_from_web(int group, int message);
// Announces the call over the paging group of that name (urgent, no prompts
// around it); nothing for an empty name or another kind of account.
void call_announcement(int call_object, const str& group_name);
// Registers the queue's providers.
void hoot_queue_start();
