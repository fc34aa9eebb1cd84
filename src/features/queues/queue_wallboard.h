// Wallboards: WebSocket connections subscribed to queues, told that a queue
// changed by a notice naming it, at most once a second per queue however many
// changes come; the page then fetches the figures it shows.
#pragma once

class json_value;
class str;

// A change visible on a wallboard: a notice goes out one second after the
// first change of a run, none while nobody is subscribed.
void acd_schedule_wallboard_update(int tenant, int queue);
void acd_wallboard_subscribe(int tenant, int queue, int connection);
// When a connection goes, and before its list is replaced.
void acd_wallboard_unsubscribe_all(int connection);
// The timer: {"action":"wallboard","queue":<name>} to every subscriber that
// still exists.
void acd_wallboard_push(int queue);
// The WebSocket command "wallboard" of a connection signed in as the tenant's
// account user: its "queues" (names in the tenant) replace what it watched,
// each one the user is an agent of or holds the "acd" permission for.
void acd_wallboard_request(int connection, int tenant, int user, const json_value& command);
// Subscribers of a queue, and notices pending (tests).
int acd_wallboard_subscriber_count(int queue);
bool acd_wallboard_pending(int queue);
