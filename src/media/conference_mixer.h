// The RTP thread's audio bridge: the ports that join one conference id hand it
// their decoded audio and each hears the sum of the others (mix-minus), with an
// echo gate per member, announcements played into it and recordings of the
// full mix; and the copy of a port's audio to the ports that listen to it.
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "media/media_file_writer.h"
#include "media/media_sources.h"
#include <cstdint>
#include <map>

struct rtp_port;

constexpr int conference_ring = 8;

struct conference_member {
    int read_index = 0;
    int write_index = 0;
    str frames[conference_ring];
    str current;
    int level_in = 0;
    int level_out = 0;
    int gate = 1024;
    bool moderator = false;   // joined with the moderator flag: heard while the room is muted for all

    int queued() const { return write_index - read_index + (write_index < read_index ? conference_ring : 0); }
};

class conference_mixer {
public:
    conference_mixer(int domain, int conference);
    ~conference_mixer();
    conference_mixer(const conference_mixer&) = delete;
    conference_mixer& operator=(const conference_mixer&) = delete;

    void add_member(int index);
    void remove_member(int index);
    void add_frame(int index, const str& frame);
    void reset_member(int index);
    void play(const str& text);
    void set_recording(const str& name, const str& path, int format_code, int limit, bool append);
    void close_recordings();
    void mix_tick();
    void start_clock();
    void stop_clock();
    void schedule_clock();
    static void on_clock(int conference);

    int id;
    timer clock;
    int64_t next_tick = 0;
    media_source source;
    str pending_sources;
    int domain_id;
    bool mute_all = false;   // only moderators' audio enters the mix
    std::map<int, conference_member> members;
    std::map<str, media_recorder_target> recordings;
};

// The mixer of the id; nullptr when there is none.
conference_mixer* conference_mixer_find(int conference);
// The mixer of the id, created for the tenant when missing.
conference_mixer* conference_mixer_get(int conference, int domain);
void conference_mixer_erase(int conference);
int conference_mixer_count();
// Every mixer goes (tests).
void conference_mixers_clear();

// Hands the frame to every listener of the port (input slot kind 1).
void send_to_listeners(rtp_port& port, const str& frame);
