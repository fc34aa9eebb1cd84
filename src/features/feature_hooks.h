// What the start-up, the keep-alive timer and the memory statistics reach of
// the call features that no feature's own header offers: the booked
// conferences' status and start calls, and the statistics objects of the
// attendant and of the instant messages.
#pragma once

class str;

// ---- keep-alive steps ----
// The scheduled conferences' status: underway in their window, expired after.
void conference_status_update();

// ---- start-up ----
// The start calls of the booked conferences that still wait.
void conference_dialouts_schedule();

// ---- counts and statistics objects for the memory statistics ----
// conference_mixer_count and moh_rtp_count ("moh_rtps") are the media engine's.
str attendant_statistics_json();
// The instant messages keep no counts: "{}".
str ctd_statistics_json();
