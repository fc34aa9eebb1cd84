/*
 * Turns blocks of linear audio into portions of an encoded file and posts them as events for the
 * control thread. Audio given to feed passes a short delay line before write encodes it into the
 * output buffer; a full buffer goes out as a portion, and close posts the remainder and marks the
 * file complete. Only the first portion may carry a header, so the portions must arrive in the
 * order posted. A writer counts as open while its path is set, and the recorders of a port are
 * kept by key.
 */
#include "media/media_file_writer.h"
#include "media/codecs.h"
#include "core/file.h"
#include "core/format.h"
#include "core/profile.h"
#include "media/audio_cache.h"
#include "media/media_engine.h"
#include "media/media_files.h"
#include "media/media_port.h"

namespace {

// With 160-byte blocks the first two (320 bytes) are dropped and the third, reaching 480, is the
// first one kept.
constexpr int start_cut_bytes = 410;
// Twelve blocks of 160 bytes (1920) stay in the delay line, and the thirteenth (2080) pushes the
// oldest out. What is still waiting at close is dropped, so the last 120 ms never reach the file.
constexpr int delay_bytes = 2050;
constexpr int portion_bytes = 0x1F000;

int16_t sample_at(const str& block, int i) {
    return int16_t(uint16_t(block.at(2 * i)) | uint16_t(block.at(2 * i + 1)) << 8);
}

}  // namespace

void media_file_writer::reset() {
    tenant_id = 0;
    bytes_fed = 0;
    limit = 0;
    elapsed = 0;
    path.clear();
    second_name.clear();
    output.clear();
    delay.clear();
    format_code = 0;
    header = true;
    pending.clear();
    level_count = 0;
    level_sum = 0;
    levels = str("M");
}

// Closing first completes a recording still running on this writer. That also clears the second
// name, so set_second_name has to follow open. Appending to a file that already has content leaves
// the header out, and every portion is then added at its end.
void media_file_writer::open(uint32_t tenant, const str& file, uint32_t code, int limit_seconds, bool append) {
    close();
    tenant_id = tenant;
    path = file;
    format_code = code;
    limit = limit_seconds * 100;
    header = !(append && file_not_empty(file));
    // The coder carries state from block to block and reset does not touch it, so a new file
    // starts it afresh.
    if (code == uint32_t(wav_gsm_mono)) gsm.fresh();
}

void media_file_writer::feed(const str& block) {
    if (!is_open()) return;
    bytes_fed += block.length();
    if (bytes_fed <= start_cut_bytes) return;
    delay.push_back(block);
    if (int64_t(delay.size()) * block.length() > delay_bytes) {
        str oldest = delay.front();
        delay.pop_front();
        write(oldest);
    }
}

// Adds one byte to the curve for every 800 frames (100 ms at 8 kHz): the mean square of the
// loudest positive sample across the channels, divided by 4096. A steady 512 gives 262144 * 800 /
// 3276800 = 64; from 1024 on the result is 256 or more and is capped at 255.
void media_file_writer::update_levels(const str& block, int channels) {
    int frames = block.length() / (2 * channels);
    for (int f = 0; f < frames; f++) {
        int p = 0;
        for (int c = 0; c < channels; c++) {
            int s = sample_at(block, f * channels + c);
            if (s > p) p = s;
        }
        level_count++;
        level_sum += int64_t(p) * p;
        if (level_count >= 800) {
            int64_t v = level_sum / 3276800;
            levels += char(v > 255 ? 255 : v);
            level_count = 0;
            level_sum = 0;
        }
    }
}

void media_file_writer::write(const str& block) {
    // Both values count units of 10 ms, so a limit of 60 seconds is 6000. Past the limit audio is
    // discarded but the file stays open until close; a limit of 0 never stops it.
    if (limit > 0 && elapsed >= limit) return;
    update_levels(block, format_code == uint32_t(wav_linear_stereo) ? 2 : 1);
    if (format_code == uint32_t(wav_gsm_mono)) {
        pending += block;
        if (pending.length() < wav_gsm_block_pcm) return;
        str take = pending.left(wav_gsm_block_pcm);
        pending = pending.substr(wav_gsm_block_pcm);
        elapsed += 4;
        output += gsm.encode_block(take.udata());
    } else if (format_code == uint32_t(wav_ulaw_mono)) {
        output += ulaw_encode(block);
        elapsed += block.length() / 160;
    } else {
        int channels = format_code == uint32_t(wav_linear_stereo) ? 2 : 1;
        output += block;
        // 160 bytes are 80 mono samples, one unit; stereo needs 320 bytes for the same time.
        elapsed += block.length() / (160 * channels);
    }
    if (output.length() > portion_bytes) {
        media_file_post_data(tenant_id, levels, path, output, format_code, header, false, str());
        output.clear();
        header = false;
    }
}

void media_file_writer::close() {
    // The final portion is posted even when the output is empty, because it also triggers the size
    // correction and the rename. The reset afterwards clears the path, so the destructor's close
    // posts nothing twice.
    if (is_open()) {
        str second = second_name == path ? str() : second_name;
        media_file_post_data(tenant_id, levels, path, output, format_code, header, true, second);
    }
    reset();
}

void media_file_post_data(uint32_t tenant, const str& levels, const str& path, const str& data, uint32_t format_code,
                          bool header, bool final, const str& second_name) {
    audio_cache_forget(path);
    if (header) {
        str head = wav_header_template(int(format_code));
        // The write event replaces an existing file and the append event extends it, so the header
        // must go first.
        if (!head.empty()) {
            file_write_event(path, head);
            file_append_event(path, data);
        } else {
            file_write_event(path, data);
        }
    } else {
        file_append_event(path, data);
    }
    if (final) {
        file_close_event(path, second_name);
        media_file_written_event(int(tenant), levels, path);
    }
}

int recording_format_code(const str& word, const str& path) {
    if (path.empty()) return 0;
    if (word == "true" || word == "gsm") return wav_gsm_mono;
    if (word == "linear") return wav_linear_mono;
    if (word == "linear2") return wav_linear_stereo;
    return wav_ulaw_mono;
}

void add_record_file(rtp_port& port, const str& key, const str& path, int format_code, int limit, bool append) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("add_record_file"));
    profile_scope scope(counter);
    if (path.empty()) {
        // A port without recording state has no recorder to finish.
        if (rtp_port::recording_state* recording = port.recording_store.get()) {
            // A lookup with find, so that stopping an unknown key does not create a recorder.
            auto it = recording->recorders.find(key);
            if (it != recording->recorders.end()) {
                it->second.writer.close();
                recording->recorders.erase(it);
            }
        }
    } else if (!media_path_allowed(path)) {
        // The RTP thread never names a file outside the root directory.
        if (port.log_enabled(2)) port.log(format_text("Refusing recording path %s", {format_arg_str(path)}));
    } else {
        if (port.log_enabled(8)) port.log(format_text("Start recording to %s", {format_arg_str(path)}));
        media_recorder_target& t = port.recording().recorders[key];
        t.format_code = format_code;
        t.limit_seconds = limit;
        t.name = path;
        t.append = append;
        t.writer.open(uint32_t(port.domain), path, uint32_t(format_code), limit, append);
    }
    determine_pt_mode(port);
    for (int q : port.peers)
        if (rtp_port* other = media_port_at(q)) determine_pt_mode(*other);
}

void set_record_file_second_name(rtp_port& port, const str& key, const str& name) {
    // A name for a port or key without a recording is ignored rather than kept for later.
    if (!port.recording_store) return;
    auto& recorders = port.recording_store->recorders;
    auto it = recorders.find(key);
    if (it != recorders.end()) it->second.writer.set_second_name(name);
}
