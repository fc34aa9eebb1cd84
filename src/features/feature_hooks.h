// What the start-up, the keep-alive timer, the server loop and the memory
// statistics reach of the call features: service flags and wake-up calls, call
// queues, CO lines and rates, conferences, phone lamps, the CSTA queue and the
// media resources. Each entry does the least it must until its feature is built.
#pragma once

class str;

// ---- keep-alive steps ----
void srvflags_clock_step();
void wakeup_process_step();
void acd_call_lists_step();
void colines_process_step();
void conference_status_update();
void acd_callback_notifications_step();

// ---- start-up ----
void wakeup_list_load();
void areacodes_load(const str& content);
void rates_load();
void csta_sessions_declare();
// The object store of CSTA sessions.
str csta_sessions_statistics_json();
// Schedules the dial-out calls of the conference schedules again.
void conference_dialouts_schedule();
void acd_agent_record_available(int tenant, int account);

// ---- server loop: pre-poll hook ----
void lamp_events_deliver();

// ---- counts and statistics objects for the memory statistics ----
int conference_mixer_count();
int moh_source_count();
int csta_queue_count();
int tls_session_count();
str csta_statistics_json();
str acd_statistics_json();
str attendant_statistics_json();
str ctd_statistics_json();
str dialog_statistics_json();
str extcall_statistics_json();
str blf_statistics_json();
str mailbox_statistics_json();
