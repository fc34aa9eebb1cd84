// A queue's daily statistics record (the JSON content of a gstatd row) as
// exposition-format metrics for scraping monitors: 34 blocks in a fixed order.
#pragma once

class str;

// Absent or non-number members read as 0; a text that is no object as all 0.
str acd_stats_exposition(const str& record);
