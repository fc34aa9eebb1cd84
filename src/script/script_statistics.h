// The "script" member of the memory statistics: counts of the live objects of
// the script subsystem, read from the tables its units keep.
#pragma once

class str;

// "{}" when the subsystem is idle; otherwise one "name":count member for
// each table that holds something, in a fixed order.
str js_statistics_json();
