// Lengths of time held as text in settings ("90", "5m", "4w"): how long call
// records, recordings and queue logins are kept, how long an activity stays
// current. Computed in 64 bits, so that no period wraps into a negative one.
#pragma once
#include <cstdint>

class str;

// Seconds of a duration text: blanks trimmed, then a number with an optional
// lower-case unit s, m, h, d or w (no unit: seconds); 0 for an empty text or one
// without a leading number. Saturates instead of overflowing.
int64_t duration_seconds(const str& text);

// Whether the text is a usable retention period: a positive duration. Zero and
// negative periods would make a clean-up delete everything it should keep.
bool keep_period_valid(const str& text);
