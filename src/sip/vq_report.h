// The texts a call leg adds to its voice-quality session report (RFC 6035):
// the signalling metrics of the leg (x-SIPmetrics, x-SIPterm) and the compact
// histogram form of its loss and jitter byte histograms.
#pragma once
#include "core/str.h"

struct call_port;

// "SVA=.. SRD=.. SFC=.." as far as known; empty for an incoming leg.
str sip_metrics_text(const call_port& port);
// "SDC=.. SDD=.. SDR=..".
str sip_term_text(const call_port& port);
// "z=<n>", "m=<min>,b=<base64>" (or ",c=" for an odd count) or "a=<base64>";
// empty for no values.
str histogram_text(const str& bytes);
