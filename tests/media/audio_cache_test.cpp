/*
 * Drives the audio cache through acquire, store, release and inspect and checks the usage count,
 * the expiry and the completion of its entries. Time comes from a pinned clock that tests move by
 * hand, so an expected expiry is an exact number. A first acquire posts a request event, which the
 * fixture collects after pumping the loop harness; a store then fills the entry, and a release
 * also sweeps out unused entries whose expiry has passed. The later tests hand such a request to
 * the control side's handler and pump the loop again, so that the answer travels back into the
 * cache.
 */
#include "core/clock.h"
#include "media/audio_cache.h"
#include "media/media_fields.h"
#include "media/media_files.h"
#include "media/media_sources.h"
#include "media_loop_harness.h"
#include "media_test_util.h"
#include <gtest/gtest.h>

namespace audio_cache_test {

using namespace media_harness;
using test_log::logged;

namespace {

// Microseconds: the start value is 1000 s, and adding 5000000 moves the clock five seconds. SetUp
// sets it back, since a test that moves it would otherwise shift the start of the next one.
uint64_t pinned_us = 1000000000;
usec_time pinned() { return usec_time(pinned_us); }

class audio_cache_test : public media_test::media_dir_test {
protected:
    loop_harness h;
    void SetUp() override {
        media_dir_test::SetUp();
        h.open();
        pinned_us = 1000000000;
        scheduler_set_test_source(pinned);
        audio_cache_clear();
    }
    void TearDown() override {
        // The cache outlives a single test, so it is emptied on both sides; entries left over
        // would change the usage counts and the size another test expects.
        audio_cache_clear();
        scheduler_set_test_source(nullptr);
        h.close();
        media_dir_test::TearDown();
    }
    // A missing entry fails the test here under its name, but the function still returns a view,
    // so the expectations that follow run on default values instead of stopping.
    audio_cache_view view(const char* name) {
        audio_cache_view v;
        EXPECT_TRUE(audio_cache_inspect(str(name), v)) << name;
        return v;
    }
    // The names of the audio requests posted since the last call.
    std::vector<std::string> requests() {
        h.pump();
        std::vector<std::string> out;
        for (const event_seen& e : h.events())
            if (e.tag == int(E::audio_request)) out.push_back(media_test::s(e.fields().text(F::file_name)));
        return out;
    }
    // The expiry of an entry whose lifetime starts now. The product is taken in 64 bits: 3600 s
    // are 3600000000 us, more than an int holds.
    static usec_time at(int seconds) { return usec_time(pinned_us + uint64_t(seconds) * 1000000u); }
};

TEST_F(audio_cache_test, one_piece_file_is_complete_at_once) {
    // The r in the options marks the last piece, so one store carrying it completes the entry. The
    // other letter sets the lifetime: 60 s with s, 3600 s with l.
    struct row {
        const char* options;
        int lifetime;
    } rows[] = {{"sr", 60}, {"lr", 3600}};
    for (const row& r : rows) {
        audio_cache_clear();
        audio_cache_acquire(str("a.wav"), false);
        audio_cache_store(str("a.wav"), str("RIFF"), str(r.options));
        audio_cache_view v = view("a.wav");
        EXPECT_TRUE(v.complete) << r.options;
        EXPECT_EQ(v.usage, 1) << r.options;
        EXPECT_EQ(v.lifetime, r.lifetime) << r.options;
        EXPECT_EQ(v.expiry, at(r.lifetime)) << r.options;
    }
}

TEST_F(audio_cache_test, expiry_only_moves_forward) {
    audio_cache_acquire(str("a.wav"), false);
    audio_cache_store(str("a.wav"), str("x"), str("sr"));
    // Five seconds on, the plain acquire moves the expiry to 60 s from now. The one with true
    // moves it to 3600 s from now, and the plain acquire after that would give an earlier time, so
    // the later one stands.
    pinned_us += 5000000;
    audio_cache_acquire(str("a.wav"), false);
    audio_cache_acquire(str("a.wav"), true);
    audio_cache_view v = view("a.wav");
    EXPECT_EQ(v.usage, 3);
    EXPECT_EQ(v.expiry, at(3600));
    audio_cache_acquire(str("a.wav"), false);
    EXPECT_EQ(view("a.wav").expiry, at(3600));
}

TEST_F(audio_cache_test, requested_once_and_waiters_counted) {
    // Three openers wait for one file: the first acquire posts the request, the other two just
    // raise the count, even though the third asks for the long lifetime.
    audio_cache_acquire(str("w.wav"), false);
    audio_cache_acquire(str("w.wav"), false);
    audio_cache_acquire(str("w.wav"), true);
    EXPECT_EQ(requests(), std::vector<std::string>{"w.wav"});
    // One of the three closes before the file arrives.
    audio_cache_release(str("w.wav"));
    // Pieces are joined in the order of the stores: s begins with "ab" and leaves the entry open,
    // r adds "cd" and closes it, which makes the size 4.
    audio_cache_store(str("w.wav"), str("ab"), str("s"));
    EXPECT_FALSE(view("w.wav").complete);
    audio_cache_store(str("w.wav"), str("cd"), str("r"));
    audio_cache_view v = view("w.wav");
    EXPECT_TRUE(v.complete);
    EXPECT_EQ(v.usage, 2) << "the two sources still waiting";
    EXPECT_EQ(v.size, 4);
    // Both close; after the expiry the next release of any name drops it.
    audio_cache_release(str("w.wav"));
    audio_cache_release(str("w.wav"));
    EXPECT_EQ(view("w.wav").usage, 0);
    // 61 s is just past the 60 s lifetime. The sweep runs on a release of an unrelated name, and
    // it must forget the request mark too, or the next acquire would wait without asking for the
    // file.
    pinned_us += 61000000;
    audio_cache_release(str("other.wav"));
    audio_cache_view gone;
    EXPECT_FALSE(audio_cache_inspect(str("w.wav"), gone));
    EXPECT_FALSE(audio_cache_is_requested(str("w.wav")));
    // It may be asked for again.
    audio_cache_acquire(str("w.wav"), false);
    EXPECT_EQ(requests(), std::vector<std::string>{"w.wav"});
}

// A source that stops before its file has come closes it quietly; only a
// name that nobody opened is reported.
TEST_F(audio_cache_test, closing_a_waited_file_is_no_fault) {
    auto closing_lines = [&] {
        int n = 0;
        for (const std::string& t : h.log_texts())
            if (t.find("not found in the cache for closing") != std::string::npos) n++;
        return n;
    };
    audio_cache_acquire(str("ring.wav"), false);
    audio_cache_release(str("ring.wav"));
    EXPECT_EQ(closing_lines(), 0);
    audio_cache_release(str("never.wav"));
    EXPECT_EQ(closing_lines(), 1);
}

TEST_F(audio_cache_test, release_never_goes_below_zero) {
    audio_cache_acquire(str("z.wav"), false);
    audio_cache_store(str("z.wav"), str("x"), str("sr"));
    audio_cache_release(str("z.wav"));
    // One release more than there were acquires: the count stays at 0, and the entry stays too
    // because its expiry has not passed.
    audio_cache_release(str("z.wav"));
    EXPECT_EQ(view("z.wav").usage, 0);
}

TEST_F(audio_cache_test, drop_after_expiry_and_without_expiry) {
    audio_cache_acquire(str("k.wav"), false);
    audio_cache_store(str("k.wav"), str("x"), str("sr"));
    audio_cache_release(str("k.wav"));
    audio_cache_view v;
    EXPECT_TRUE(audio_cache_inspect(str("k.wav"), v)) << "expiry not passed";
    // An entry stored without an opener and without expiry goes at the next release.
    audio_cache_store(str("n.wav"), str("x"), str("r"));
    EXPECT_EQ(view("n.wav").usage, 0);
    audio_cache_release(str("k.wav"));
    EXPECT_FALSE(audio_cache_inspect(str("n.wav"), v));
    EXPECT_TRUE(audio_cache_inspect(str("k.wav"), v));
    pinned_us += 61000000;
    // n.wav is gone by now; releasing a name that has no entry still runs the sweep, and that
    // takes k.wav.
    audio_cache_release(str("n.wav"));
    EXPECT_FALSE(audio_cache_inspect(str("k.wav"), v));
}

TEST_F(audio_cache_test, complete_entry_ignores_pieces_and_empty_name) {
    audio_cache_store(str("c.wav"), str("one"), str("sr"));
    // A complete entry keeps its data, so "one" is still there after this store. The empty name
    // further down makes no entry either, hence the size of 1.
    audio_cache_store(str("c.wav"), str("two"), str("sr"));
    str data;
    bool complete = false;
    ASSERT_TRUE(audio_cache_lookup(str("c.wav"), data, complete));
    EXPECT_EQ(media_test::s(data), "one");
    audio_cache_store(str(), str("x"), str("sr"));
    EXPECT_EQ(audio_cache_size(), 1);
}

TEST_F(audio_cache_test, invalidate_quiet_and_not_quiet) {
    // What the loop posted: whether it asked for a file to be deleted, and
    // whether it reported the drop of i.wav.
    auto seen = [&](bool& deletion, bool& reported) {
        // Both flags are cleared first, so a result tells of the events since the last look and
        // not of an earlier command.
        deletion = reported = false;
        for (const event_seen& e : h.events()) {
            deletion |= e.tag == int(E::file_delete);
            if (e.tag == int(E::log_line))
                reported |= media_test::s(e.fields().text(F::log_text)) == "Media: Dropping i.wav from cache";
        }
    };
    bool deletion = false, reported = false;
    audio_cache_store(str("i.wav"), str("x"), str("sr"));
    h.send(C::media_file_changed, field(F::cache_name, "i.wav") + field(F::tenant, 7) + field(F::quiet, "true"));
    audio_cache_view v;
    EXPECT_FALSE(audio_cache_inspect(str("i.wav"), v));
    seen(deletion, reported);
    EXPECT_FALSE(deletion);
    EXPECT_FALSE(reported);

    // Not quiet, the drop is reported; it never asks for the file to be
    // deleted: the notice also follows uploads, which must stay.
    audio_cache_store(str("i.wav"), str("x"), str("sr"));
    h.send(C::media_file_changed, field(F::cache_name, "i.wav") + field(F::tenant, 7));
    EXPECT_FALSE(audio_cache_inspect(str("i.wav"), v));
    seen(deletion, reported);
    EXPECT_FALSE(deletion);
    EXPECT_TRUE(reported);
}

TEST_F(audio_cache_test, diagnostic_list_and_count) {
    EXPECT_EQ(media_test::s(get_cache_filenames()), "[]");
    EXPECT_EQ(media_test::s(get_audio_stat()), "WAV cache: 0");
    audio_cache_acquire(str("d.wav"), false);
    audio_cache_store(str("d.wav"), str("12345"), str("sr"));
    // The fields come straight from the entry: one opener, the 60 s lifetime under "duration", and
    // five bytes of data.
    EXPECT_EQ(media_test::s(get_cache_filenames()), "[{\"name\":\"d.wav\",\"usage\":1,\"duration\":60,\"size\":5}]");
    EXPECT_EQ(media_test::s(get_audio_stat()), "WAV cache: 1");
}

// The control thread answers a name it cannot serve with an empty complete
// entry, so a waiting source ends its item instead of waiting for ever.
TEST_F(audio_cache_test, unreadable_file_answered_with_empty_entry) {
    media_source src;
    // Opening the source acquires the file, which posts the request and accounts for the usage of
    // 1 seen below; closing it gives the usage back.
    src.open(str("missing/prompt.wav"), false);
    std::vector<std::string> names = requests();
    ASSERT_EQ(names, std::vector<std::string>{"missing/prompt.wav"});
    // The control thread's handler of the request, then the command reaches the cache.
    str ev = media_event_item(E::audio_request, field(F::file_name, "missing/prompt.wav") + field(F::keep, "false"));
    dispatch_media_events(ev);
    h.pump();
    audio_cache_view v = view("missing/prompt.wav");
    EXPECT_TRUE(v.complete);
    EXPECT_EQ(v.size, 0);
    EXPECT_EQ(v.lifetime, 60);
    EXPECT_EQ(v.usage, 1);
    // Complete with no bytes means end of data, so the read comes back empty and the source does
    // not go on waiting.
    EXPECT_TRUE(src.read(160).empty()) << "the source ends";
    src.close();
    EXPECT_EQ(view("missing/prompt.wav").usage, 0);
}

// Names that would leave the root directory are refused with a log line and
// answered empty; nothing is read.
TEST_F(audio_cache_test, request_paths_confined_to_root) {
    // Absolute names, a leading "..", and climbs hidden behind a directory: in
    // "a/../../outside.wav" the first ".." returns to the root and the second leaves it.
    // Backslashes count as separators, and the prefixes "$s/" and "s3:" do not exempt the rest of
    // the name.
    const char* names[] = {"/etc/passwd", "../outside.wav", "a/../../outside.wav", "a\\..\\..\\outside.wav",
                           "$s/../../x/aGVsbG8=", "s3:../outside.wav"};
    for (const char* name : names) {
        audio_cache_clear();
        // Without clearing, a line or an entry from an earlier name could satisfy the checks for
        // this one.
        log_clear();
        str ev = media_event_item(E::audio_request, field(F::file_name, name) + field(F::keep, "false"));
        dispatch_media_events(ev);
        h.pump();
        EXPECT_TRUE(logged((std::string("Media: Refusing audio file ") + name + " outside the root directory").c_str()))
            << name;
        str data;
        bool complete = false;
        ASSERT_TRUE(audio_cache_lookup(str(name), data, complete)) << name;
        EXPECT_TRUE(complete) << name;
        EXPECT_TRUE(data.empty()) << name;
    }
    // A NUL inside a name is refused, because a C file call would end the name there and open a
    // different file from the one that was checked.
    str with_nul = str("a.wav") + str('\0', 1) + str("x");
    EXPECT_FALSE(media_path_allowed(with_nul));
    EXPECT_TRUE(media_path_allowed(str("audio_en/synth/x.wav")));
    EXPECT_TRUE(media_path_allowed(str("s3:recordings/a.wav")));
    // After an s3 prefix one leading slash is accepted, though a plain absolute name is not. A
    // path must follow it, and ".." is refused there as well.
    EXPECT_TRUE(media_path_allowed(str("s3main:/rec/a.wav")));
    EXPECT_FALSE(media_path_allowed(str("s3main://../a.wav")));
    EXPECT_FALSE(media_path_allowed(str("s3main:/")));
    EXPECT_FALSE(media_path_allowed(str("/rec/a.wav")));
}

}  // namespace

}  // namespace audio_cache_test
