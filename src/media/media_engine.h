// The two pipes between the control thread and the RTP thread with the output
// queue of each writer, the posting functions that build one message each, and
// the RTP thread's own loop over the media sockets, the command pipe and its
// timers, with its load measurement. Each pipe has one writing and one reading
// thread; a write never blocks, unsent bytes wait for the next flush.
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include "media/audio_cache.h"
#include <vector>

class udp_socket;
enum class media_command : uint8_t;
enum class media_event : uint8_t;

// Creates both pipes with non-blocking write ends and enters the control
// thread's ends in the server loop's descriptor table: the event pipe's read
// end (its events are dispatched as they arrive) and the command pipe's write
// end (flushed while output is pending); false (logged) when the system
// refuses. Bytes posted before the pipes existed go out once they do.
bool create_thread_pipes();
// Closes both pipes, takes them out of the table and drops what is queued (tests).
void close_thread_pipes();

// ---- control thread ----
// Appends the message to the pending bytes and writes what the pipe takes.
void write_command_pipe(const str& message);
bool command_pipe_pending();
int command_pipe_write_fd();
void flush_command_pipe();
// Pre-poll hook of the control loop: from the first pass on, commands wait in
// the queue until the pass ends; this writes them.
void command_pipe_pass_end();
int event_pipe_read_fd();
// One read of at most 65536 bytes; empty when nothing came.
str read_event_pipe();
// One command item.
void post_to_rtp_thread(media_command type, const str& value);

// ---- RTP thread ----
int command_pipe_read_fd();
str read_command_pipe();
void write_event_pipe(const str& message);
bool event_pipe_pending();
int event_pipe_write_fd();
void flush_event_pipe();
void post_to_main_thread(media_event tag, const str& value);
// A log line of the RTP thread without a port: event 49 with level and text.
void post_port_text_to_main(int level, const str& text);

// What the recorder, the audio file cache and the mailbox code of the RTP
// thread hand to the control thread.
// "Media: File %s has been written" (level 8), then event 57.
void media_file_written_event(int tenant, const str& level_text, const str& file_name);
void audio_file_request_event(const str& file_name, bool long_lived);
void file_release_event(int tenant, const str& file_name);
void file_write_event(const str& file_name, const str& data);
void file_append_event(const str& file_name, const str& data);
// Field 80 only when the second name is not empty.
void file_close_event(const str& file_name, const str& second_name);
// Progress of a fax session (the fax engine reports it): event '=' with the
// session number, the state, page, pages and percent as one JSON object, and
// the extra text only when it is not empty.
void fax_progress_event(int session, const str& state, const str& page, const str& pages, const str& percent,
                        const str& extra);

// Pre-poll hook of the control loop: bytes that a pipe dropped after a write
// error on the RTP thread are logged with their count.
void report_dropped_pipe_bytes();

// The RTP thread's loop; holds srv_run_mutex except while it waits. Never returns.
void run_quilmsv_rtp();
// Arms the 10-second tick (once); a pass starts the loop itself when needed.
void media_loop_start();
// Enters a socket a port just took into the loop's readiness set; a closed one
// leaves the set by itself.
void media_socket_watch(int index, int fd);
// The port the descriptor was last entered for; -1 when none.
int media_socket_watcher(int fd);
// Closes a port's socket after taking it out of the readiness set: a copy of
// the descriptor still open elsewhere (a child between fork and exec) would
// otherwise keep reporting it and spin the media thread.
void media_socket_close(udp_socket& socket);
// One pass of the loop. A non-negative most_wait_ms caps the wait (tests).
void media_loop_pass(int most_wait_ms = -1);
// The RTP thread's performance_statistics (the control loop has its own of that
// name): the load of the RTP thread from one pass's times: accumulated over windows
// of at least 200 ms, smoothed by 1/8 and posted as event 51 when it changes.
void rtp_performance_statistics(usec_time previous_end, usec_time wait_start, usec_time wait_end);
void rtp_thread_tick();
// The RTP thread's multicast sending sockets, polled and drained by the loop.
std::vector<udp_socket>& multicast_sockets4();
std::vector<udp_socket>& multicast_sockets6();

// Timers armed in the RTP thread's queue, as the RTP thread last counted them
// (the queue itself belongs to that thread).
int media_timer_count();
// The RTP thread's state back to the start: ports, reassembly, load, tick (tests).
void media_engine_reset();
