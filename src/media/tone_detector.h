// The call-progress tone detector of a media port: Goertzel filters over
// 80 ms blocks of the decoded audio a leg receives tell a constant tone or the
// cadence of a busy or congestion tone, so that the leg can be hung up.
// Runs in the RTP thread on the media port's own data.
#pragma once
#include <cstdint>

class tone_detector {
public:
    static constexpr int block_samples = 640;
    static constexpr int filter_count = 7;

    tone_detector();
    // The media settings tone_thres, tone_repeat and tone_gain (0 keeps the
    // value in force).
    void configure(int energy_threshold, int cadence_threshold, int gain);
    void feed(const int16_t* samples, int count);
    bool detected = false;
    // Set with detected for a constant tone (the cadence leaves it false): the
    // media port logs it, the detector runs where the logs are not at hand.
    bool constant = false;

    // The steps of one block (public for the tests).
    void filter_block();
    char classify_block();
    int32_t power[filter_count] = {};
    int32_t block[block_samples] = {};
    int position = 0;

private:
    char last_class = 'n';
    int run_length = 0;
    int cadence_count = 0;
    int energy_threshold = 50;
    int cadence_threshold = 5;
    int gain = 256;
};
