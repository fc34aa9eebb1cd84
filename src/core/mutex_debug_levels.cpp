#include "core/mutex_debug_levels.h"
#include "core/named_mutex.h"
#include "core/str.h"

namespace {

named_mutex* ip_mutex = nullptr;

unsigned level_of(const str& text) {
    int v = text.to_int();
    return v > 0 ? unsigned(v) : 0u;
}

}  // namespace

void mutex_debug_levels_set_ip_mutex(named_mutex* mutex) { ip_mutex = mutex; }

void mutex_debug_levels_set(const str& text) {
    unsigned ctrl = 0, srv = 0, ip = 0, strm = 0;
    for (int i = 0;; i++) {
        str item = text.word(i, blank_chars);
        if (item.empty()) break;
        int eq = item.find('=');
        if (eq < 0) continue;
        str key = item.left(eq);
        unsigned level = level_of(item.substr(eq + 1));
        if (key == "ctrl") ctrl = level;
        else if (key == "srv") srv = level;
        else if (key == "ip") ip = level;
        else if (key == "str") strm = level;
    }
    ctrl_run_mutex.set_debug_level(ctrl);
    srv_run_mutex.set_debug_level(srv);
    if (ip_mutex) ip_mutex->set_debug_level(ip);
    set_str_mutex_debug_level(strm);
}
