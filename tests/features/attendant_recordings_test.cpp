// The fixed names of an auto attendant's recordings.
#include "features/attendant_recordings.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>

namespace attendant_recordings_test {

TEST(attendant_recordings_test, file_for_each_key) {
    struct row {
        const char* key;
        const char* file;
    };
    const row rows[] = {
        {"wf2", "recordings/att2_41.wav"},   {"wavfile", "recordings/att41.wav"}, {"wf", ""},
        {"wfa", ""},                          {"wf 3", "recordings/att 3_41.wav"}, {"wf-1", "recordings/att-1_41.wav"},
        {"WAVFILE", ""},                      {"greeting", ""},                    {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(test_log::text(attendant_recording_for_key(41, str(r.key))), r.file) << r.key;
    EXPECT_EQ(test_log::text(attendant_greeting_path(7)), "recordings/att7.wav");
    EXPECT_EQ(test_log::text(attendant_recording_path(7, str("12"))), "recordings/att12_7.wav");
}

}  // namespace attendant_recordings_test
