// What the start-up, the keep-alive timer, the server loop and the memory
// statistics reach of the call features: service flags, call
// queues, conferences, phone lamps, the CSTA queue and the
// media resources. None of the features is built yet: each entry below does
// nothing, and each count answers 0 and each statistics object "{}", until its
// feature exists.
#pragma once

class str;

// ---- keep-alive steps ----
// The scheduled conferences' status: underway in their window, expired after.
void conference_status_update();

// ---- start-up ----
// Does nothing until CSTA exists.
void csta_sessions_declare();
// Appends the account's CSTA application sessions to the JSON list text
// (nothing until CSTA exists).
void csta_sessions_json(int account, str& out);
// The object store of CSTA sessions (empty until CSTA exists).
str csta_sessions_statistics_json();
// The start calls of the booked conferences that still wait.
void conference_dialouts_schedule();

// ---- server loop: pre-poll hook ----
// Does nothing until phone lamps exist.
void lamp_events_deliver();

// ---- counts and statistics objects for the memory statistics ----
// conference_mixer_count and moh_rtp_count ("moh_rtps") are the media engine's.
int csta_queue_count();
str csta_statistics_json();
str attendant_statistics_json();
str ctd_statistics_json();
str blf_statistics_json();

// ---- the midnight runs and the start-up migrations ----
