// The texts of a media port's closing voice-quality report, made on the RTP
// thread from the port's own figures: the session, address and packet lines
// and both sides' metric lines with their loss and jitter series.
#pragma once
#include "core/str.h"

struct rtp_port;

struct quality_report_texts {
    str session_lines;
    str local_lines;
    str remote_lines;
};

quality_report_texts local_metrics_lines(const rtp_port& port);
