// The two pipes between the control thread and the media thread, with the
// output queue of each writer, and the media thread's own loop. The loop so far
// keeps the media thread's copy of the settings current and runs its timers;
// the media ports grow behind it.
#pragma once

class str;

// Creates both pipes, non-blocking, and enters the control thread's ends in the
// server loop's descriptor table: the event pipe's read end (its events are
// dispatched as they arrive) and the command pipe's write end (flushed while
// output is pending); false (logged) when the system refuses.
bool pipes_create();
// Closes both pipes, takes them out of the table and drops what is queued (tests).
void pipes_close();

// ---- control thread ----
// The read end of the event pipe, -1 before pipes_create.
int media_event_pipe_fd();
// The write end of the command pipe, -1 before pipes_create.
int media_command_pipe_fd();
// One complete command item for the media thread: written now as far as the
// pipe takes it, the rest kept until the pipe is writable.
void media_command_send(const str& item);
bool media_command_output_pending();
// Writes what is pending; called when the command pipe is writable.
void media_command_flush();
// Reads what the event pipe holds (at most 65536 bytes) onto the buffer; false
// when nothing was there.
bool media_event_read(str& buffer);

// ---- media thread ----
// One complete event item for the control thread.
void media_event_send(const str& item);
// A log line of the media thread: event '1' with the level and the text.
void post_port_text_to_main(int level, const str& text);
// The media thread's poll loop; holds srv_run_mutex except while it waits.
// Never returns.
void run_quilmsv_rtp();
// One pass of that loop with at most timeout_ms of waiting (tests).
void media_loop_pass(int timeout_ms);

// Timers armed in the media thread's queue, as the media thread last counted
// them (the queue itself belongs to that thread).
int media_timer_count();

// ---- neighbours of the media engine called by the control thread ----
// Pre-poll hook. Does nothing until call monitoring exists.
void monitored_calls_cleanup();
// Does nothing until the codec registry exists.
void codecs_init();
// Stores a piece of an audio file in the media thread's audio cache: "s" or "l"
// start a new entry (kept 60 or 3600 seconds), the data is appended, "r" marks
// it complete; a complete entry ignores further pieces. Callers hold
// srv_run_mutex.
void audio_cache_store(const str& name, const str& data, const str& flags);
// The entry's data and whether it is complete; false when there is none.
bool audio_cache_lookup(const str& name, str& data, bool& complete);
void audio_cache_clear();
