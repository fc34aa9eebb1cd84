#include "util/exposition.h"
#include "core/str.h"
#include <cstdio>
#include <cstring>

namespace {

str block(const str& name, const str& help, const char* type, const str& value) {
    str out = exposition_head(name, help, type);
    out += name;
    out.append_char(' ');
    out += value;
    out.append_char('\n');
    return out;
}

str six_decimals(double value) {
    char buffer[352];   // the widest double "%lf" writes
    int n = snprintf(buffer, sizeof buffer, "%lf", value);
    return str(buffer, n < 0 ? 0 : n);
}

}  // namespace

str exposition_head(const str& name, const str& help, const char* type) {
    str out;
    out.reserve(2 * name.length() + help.length() + 24);
    out.append("# HELP ", 7);
    out += name;
    out.append_char(' ');
    out += help;
    out.append("\n# TYPE ", 8);
    out += name;
    out.append_char(' ');
    out.append(type, int(strlen(type)));
    out.append_char('\n');
    return out;
}

str exposition_gauge(const str& name, const str& help, const str& value) { return block(name, help, "gauge", value); }
str exposition_counter(const str& name, const str& help, const str& value) {
    return block(name, help, "counter", value);
}
str exposition_gauge_double(const str& name, const str& help, double value) {
    return block(name, help, "gauge", six_decimals(value));
}
str exposition_counter_double(const str& name, const str& help, double value) {
    return block(name, help, "counter", six_decimals(value));
}
str exposition_counter_int(const str& name, const str& help, long long value) {
    return block(name, help, "counter", str(long(value)));
}
