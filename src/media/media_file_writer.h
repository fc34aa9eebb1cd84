// The recording writer of the RTP thread: 10 ms blocks of linear audio become
// a WAV file in one of the system's four formats, encoded in memory and handed
// to the control thread in portions, with a coarse level curve; the control
// thread writes the file, corrects its sizes and renames it.
#pragma once
#include "core/str.h"
#include "media/wav_format.h"
#include <cstdint>
#include <deque>
#include <map>

struct rtp_port;

class media_file_writer {
public:
    media_file_writer() = default;
    ~media_file_writer() { close(); }
    media_file_writer(const media_file_writer&) = delete;
    media_file_writer& operator=(const media_file_writer&) = delete;

    void open(uint32_t tenant, const str& path, uint32_t format_code, int limit_seconds, bool append);
    void set_second_name(const str& name) { second_name = name; }
    void feed(const str& block);
    void write(const str& block);
    void close();
    void reset();
    bool is_open() const { return !path.empty(); }

    const str& file_path() const { return path; }
    const str& level_curve() const { return levels; }
    int elapsed_units() const { return elapsed; }
    uint32_t format() const { return format_code; }

private:
    void update_levels(const str& block, int channels);

    uint32_t tenant_id = 0;
    int32_t bytes_fed = 0;
    int32_t limit = 0;
    int32_t elapsed = 0;
    str path;
    str second_name;
    str output;
    std::deque<str> delay;
    uint32_t format_code = 0;
    bool header = true;
    str pending;
    gsm_coder gsm;
    int32_t level_count = 0;
    int64_t level_sum = 0;
    str levels = str("M");
};

// Hands one portion of a recording to the control thread (events 64-66, 57).
void media_file_post_data(uint32_t tenant, const str& levels, const str& path, const str& data,
                          uint32_t format_code, bool header, bool final, const str& second_name);

struct media_recorder_target {
    str name;
    media_file_writer writer;
    int32_t format_code = 0;
    int32_t limit_seconds = 0;
    bool append = false;
};

// The recording format code of a format word: "true"/"gsm" 49, "linear" 1,
// "linear2" 2, any other 7; an empty path gives 0.
int recording_format_code(const str& word, const str& path);
// A port's recording under the key: an empty path finishes and removes it;
// otherwise it is opened (again) on the path.
void add_record_file(rtp_port& port, const str& key, const str& path, int format_code, int limit, bool append);
void set_record_file_second_name(rtp_port& port, const str& key, const str& name);
