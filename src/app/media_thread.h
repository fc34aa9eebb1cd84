// The media thread's start: the two run mutexes named, the thread levels
// applied, named-mutex locking switched on, and the thread created with its
// real-time scheduling and CPU affinity. The events it sends back are
// dispatched by the media engine (media/media_event_handlers.h).
#pragma once

class str;

// Names the two run mutexes, applies thread_level, switches named-mutex
// locking on and creates the media thread (never joined). Once per process.
void start_media_thread();
// Entry of the media thread: AES tables, srv_run_mutex, real-time scheduling,
// CPU affinity, then the media loop.
void* qthread_rtp_func(void* unused);
// The thread_level setting: ctrl, srv, ip and str levels; missing names give 0.
void apply_thread_level(const str& text);
