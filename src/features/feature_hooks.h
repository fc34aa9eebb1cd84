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
// The start calls of the booked conferences that still wait.
void conference_dialouts_schedule();

// ---- server loop: pre-poll hook ----
// Does nothing until phone lamps exist.
void lamp_events_deliver();

// ---- counts and statistics objects for the memory statistics ----
// conference_mixer_count and moh_rtp_count ("moh_rtps") are the media engine's.
str attendant_statistics_json();
str ctd_statistics_json();

// ---- the midnight runs and the start-up migrations ----
