#include "media/audio_cache.h"
#include "core/format.h"
#include "core/named_mutex.h"
#include "media/media_engine.h"
#include <map>
#include <set>
#include <vector>

namespace {

struct audio_cache_entry {
    bool complete = false;
    int32_t usage = 0;
    int32_t lifetime = 0;
    usec_time expiry;
    str data;
};

std::map<str, audio_cache_entry> audio_cache;
std::set<str> audio_cache_requested;
// Sources that opened a name while it was requested and have not closed yet:
// each is counted once the file completes, so the count returns to 0 when all
// of them have closed.
std::map<str, int32_t> audio_cache_waiting;

usec_time expiry_after(int seconds) {
    usec_time t = scheduler_now();
    t.add_seconds(seconds);
    return t;
}

void drop_pass() {
    usec_time now = scheduler_now();
    std::vector<str> drop;
    for (auto& [name, e] : audio_cache)
        if (e.complete && e.usage == 0 && (e.expiry.is_zero() || e.expiry < now)) drop.push_back(name);
    for (const str& name : drop) {
        post_port_text_to_main(7, format_text("Media: Dropping %s from cache", {format_arg_str(name)}));
        audio_cache_requested.erase(name);
        audio_cache.erase(name);
    }
}

}  // namespace

void audio_cache_acquire(const str& name, bool long_lived) {
    auto it = audio_cache.find(name);
    if (it != audio_cache.end() && it->second.complete) {
        audio_cache_entry& e = it->second;
        e.usage++;
        usec_time candidate = expiry_after(long_lived ? 3600 : 60);
        if (e.expiry < candidate) e.expiry = candidate;
        return;
    }
    audio_cache_waiting[name]++;
    if (audio_cache_requested.count(name)) return;
    audio_cache_requested.insert(name);
    audio_file_request_event(name, long_lived);
}

void audio_cache_store(const str& name, const str& piece, const str& options) {
    if (name.empty()) return;
    audio_cache_entry& e = audio_cache[name];
    if (e.complete) return;
    if (options.contains('s') || options.contains('l')) e.data.clear();
    e.data += piece;
    if (options.contains('s')) {
        e.usage = 1;
        e.lifetime = 60;
        e.expiry = expiry_after(60);
    } else if (options.contains('l')) {
        e.usage = 1;
        e.lifetime = 3600;
        e.expiry = expiry_after(3600);
    }
    if (options.contains('r')) {
        e.complete = true;
        // The users are the sources still waiting for the file, not the one
        // the first piece assumes.
        auto w = audio_cache_waiting.find(name);
        if (w != audio_cache_waiting.end()) {
            e.usage = w->second;
            audio_cache_waiting.erase(w);
        }
    }
}

void audio_cache_release(const str& name) {
    auto it = audio_cache.find(name);
    if (it != audio_cache.end() && it->second.complete) {
        if (it->second.usage > 0) it->second.usage--;
    } else if (auto w = audio_cache_waiting.find(name); w != audio_cache_waiting.end() && w->second > 0) {
        // A source that stops before its file has come (the ringback of a
        // call answered at once) closes a name that is still on its way.
        w->second--;
    } else {
        post_port_text_to_main(5, format_text("Media: File %s not found in the cache for closing", {format_arg_str(name)}));
    }
    drop_pass();
}

void audio_cache_forget(const str& name) {
    audio_cache_requested.erase(name);
    audio_cache.erase(name);
    audio_cache_waiting.erase(name);
}

// The notice of a changed file is never a request to delete it: an upload
// announced this way would otherwise be deleted right after it was written.
void audio_cache_invalidate(int tenant, const str& name, bool quiet) {
    (void)tenant;
    audio_cache_forget(name);
    if (!quiet) post_port_text_to_main(7, format_text("Media: Dropping %s from cache", {format_arg_str(name)}));
}

bool audio_cache_lookup(const str& name, str& data, bool& complete) {
    auto it = audio_cache.find(name);
    if (it == audio_cache.end()) return false;
    data = it->second.data;
    complete = it->second.complete;
    return true;
}

str get_cache_filenames() {
    srv_run_mutex.lock("get_cache_filenames", 1);
    usec_time now = scheduler_now();
    str items;
    for (auto& [name, e] : audio_cache) {
        int64_t duration = 0;
        if (!e.expiry.is_zero() && now < e.expiry) duration = usec_time::diff_seconds(e.expiry, now);
        if (!items.empty()) items += ",";
        items += format_text("{\"name\":%j,\"usage\":%d,\"duration\":%d,\"size\":%d}",
                             {format_arg_str(name), format_arg_int(e.usage), format_arg_int(int(duration)),
                              format_arg_int(e.data.length())});
    }
    srv_run_mutex.unlock("get_cache_filenames", 2);
    return format_text("[%s]", {format_arg_str(items)});
}

str get_audio_stat() {
    srv_run_mutex.lock("get_audio_stat", 1);
    int n = int(audio_cache.size());
    srv_run_mutex.unlock("get_audio_stat", 2);
    return format_text("WAV cache: %d", {format_arg_int(n)});
}

bool audio_cache_inspect(const str& name, audio_cache_view& view) {
    auto it = audio_cache.find(name);
    if (it == audio_cache.end()) return false;
    view.complete = it->second.complete;
    view.usage = it->second.usage;
    view.lifetime = it->second.lifetime;
    view.expiry = it->second.expiry;
    view.size = it->second.data.length();
    return true;
}

bool audio_cache_is_requested(const str& name) { return audio_cache_requested.count(name) != 0; }

int audio_cache_size() { return int(audio_cache.size()); }

void audio_cache_clear() {
    audio_cache.clear();
    audio_cache_requested.clear();
    audio_cache_waiting.clear();
}
