// Blocks of the text exposition format that scraping monitors read: a HELP
// line, a TYPE line and the sample line of one metric, each ending in a line
// feed. Every exposition text of the system is made of these.
#pragma once

class str;

// "# HELP name help\n# TYPE name type\n": the head of any block, histograms
// included.
str exposition_head(const str& name, const str& help, const char* type);
// The block with the value text as the sample ("name value\n"); a value may
// carry a timestamp after a blank.
str exposition_gauge(const str& name, const str& help, const str& value);
str exposition_counter(const str& name, const str& help, const str& value);
// The value written as by "%lf" (six decimals).
str exposition_gauge_double(const str& name, const str& help, double value);
str exposition_counter_double(const str& name, const str& help, double value);
str exposition_counter_int(const str& name, const str& help, long long value);
