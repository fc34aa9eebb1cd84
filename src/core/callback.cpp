#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/named_mutex.h"
#include <cstring>
#include <map>

namespace {

// Every callback function of the system, by the name the statistics show.
const char* const callback_names[] = {
    "call_port::cleanup_hangup",
    "http_request::remove_session",
    "http_request::remove_http",
    "http_request::resume",
    "http_request::websocket_refresh",
    "http_request::request_timeout",
    "http_request::send_delayed_reply",
    "clear_sip_tcp",
    "clear_http",
    "bw_sip_udp_expires",
    "bw_sip_tcp_expires",
    "bw_http_expires",
    "notification_callback",
    "keep_alive_timer",
    "http_set_port",
    "domain_acme",
    "system_acme",
    "performance_probe",
    "route_pending_packet",
    "pending_packet_timeout",
    "execute_system_timeout",
    "webclient::close_connection",
    "webclient::connect_timeout",
    "webclient::read_timeout",
    "resource_usage::do_tick",
    "resend_packet",
    "timeout_callback",
    "obj_callback_function",
    "remove_registration",
    "registration_snapshot_tick",
    "ua_profile_forget",
    "do_notify_websocket_calls",
    "dns_resolver::unregister_entry",
    "dns_resolver::resend_request",
    "trunk::refresh_procedure",
    "soap_dns_result_available",
    "tls::session_delete",
    "rtp_port::next_rtp_batch",
    "rtp_port::restart_rtp_clock",
    "rtp_port::send_rtcp_update",
    "rtp_port::cn_gap_timeout",
    "call_port::ack_no_ok_timeout",
    "ccall_port::cancel_timeout_proc",
    "call_port::erase_call_port",
    "call_port::rtp_hangup",
    "call_port::abs_hangup",
    "call_port::glare_retry",
    "email_client::retry_sending",
    "cobj_delete",
};

constinit named_mutex registry_mutex;
int32_t none_count = 0;

// Made on first use and never destroyed: instances are created by other files'
// static objects and destroyed after this file's statics at exit.
std::map<uintptr_t, int32_t>& function_counts() {
    static std::map<uintptr_t, int32_t>* counts = new std::map<uintptr_t, int32_t>;
    return *counts;
}

std::map<uintptr_t, const char*>& function_names() {
    static std::map<uintptr_t, const char*>* names = new std::map<uintptr_t, const char*>;
    return *names;
}

uintptr_t key_of(callback_function fn) { return reinterpret_cast<uintptr_t>(fn); }

// Every timer armed and every callback copied changes a count, a few dozen
// times per call: the counts are reached through a small hash of the
// functions seen, in place of a walk of the ordered map each time. The map
// keeps its entries for good, so the addresses of its counts stay valid.
struct count_slot {
    uintptr_t key;
    int32_t* count;
};
constexpr size_t count_slot_total = 256;
count_slot count_slots[count_slot_total];

// Caller holds registry_mutex.
int32_t& count_of(callback_function fn) {
    uintptr_t key = key_of(fn);
    size_t mask = count_slot_total - 1;
    size_t i = size_t((key >> 4) ^ (key >> 12)) & mask;
    for (size_t probes = 0; probes < count_slot_total; probes++, i = (i + 1) & mask) {
        if (count_slots[i].key == key) return *count_slots[i].count;
        if (count_slots[i].key == 0) {
            int32_t& count = function_counts()[key];
            count_slots[i] = count_slot{key, &count};
            return count;
        }
    }
    return function_counts()[key];
}

void count_up(callback_function fn) {
    if (!fn) none_count++;
    else count_of(fn)++;
}

void count_down(callback_function fn) {
    if (!fn) none_count--;
    else count_of(fn)--;
}

}  // namespace

callback_argument::callback_argument() : kind(1), function(nullptr), number(0), pointer(nullptr) {
    registry_mutex.lock("callback_argument", 1);
    count_up(function);
    registry_mutex.unlock("callback_argument", 2);
}

callback_argument::callback_argument(fn_none fn)
    : kind(1), function(fn), number(0), pointer(nullptr) {
    registry_mutex.lock("callback_argument", 1);
    count_up(function);
    registry_mutex.unlock("callback_argument", 2);
}

callback_argument::callback_argument(fn_text fn, const str& a)
    : kind(2), function(reinterpret_cast<callback_function>(fn)), text1(a), number(0), pointer(nullptr) {
    registry_mutex.lock("callback_argument", 1);
    count_up(function);
    registry_mutex.unlock("callback_argument", 2);
}

callback_argument::callback_argument(fn_int fn, int n)
    : kind(3), function(reinterpret_cast<callback_function>(fn)), number(n), pointer(nullptr) {
    registry_mutex.lock("callback_argument", 1);
    count_up(function);
    registry_mutex.unlock("callback_argument", 2);
}

callback_argument::callback_argument(fn_text_text fn, const str& a, const str& b)
    : kind(4), function(reinterpret_cast<callback_function>(fn)), text1(a), text2(b), number(0), pointer(nullptr) {
    registry_mutex.lock("callback_argument", 1);
    count_up(function);
    registry_mutex.unlock("callback_argument", 2);
}

callback_argument::callback_argument(fn_text_int fn, const str& a, int n)
    : kind(5), function(reinterpret_cast<callback_function>(fn)), text1(a), number(n), pointer(nullptr) {
    registry_mutex.lock("callback_argument", 1);
    count_up(function);
    registry_mutex.unlock("callback_argument", 2);
}

callback_argument::callback_argument(fn_text_text_text fn, const str& a, const str& b, const str& c)
    : kind(6), function(reinterpret_cast<callback_function>(fn)), text1(a), text2(b), text3(c), number(0),
      pointer(nullptr) {
    registry_mutex.lock("callback_argument", 1);
    count_up(function);
    registry_mutex.unlock("callback_argument", 2);
}

callback_argument::callback_argument(fn_pointer_int fn, void* p, int n)
    : kind(7), function(reinterpret_cast<callback_function>(fn)), number(n), pointer(p) {
    registry_mutex.lock("callback_argument", 1);
    count_up(function);
    registry_mutex.unlock("callback_argument", 2);
}

callback_argument::callback_argument(const callback_argument& o)
    : kind(o.kind), function(o.function), text1(o.text1), text2(o.text2), text3(o.text3), number(o.number),
      pointer(o.pointer) {
    registry_mutex.lock("callback_argument", 1);
    count_up(function);
    registry_mutex.unlock("callback_argument", 2);
}

callback_argument& callback_argument::operator=(const callback_argument& o) {
    if (this == &o) return *this;
    // Re-arming a timer with the same function is the common case; its count
    // would go down and up again, so the registry is left alone.
    if (function != o.function) {
        registry_mutex.lock("callback_argument::operator=", 1);
        count_down(function);
        count_up(o.function);
        registry_mutex.unlock("callback_argument::operator=", 2);
    }
    kind = o.kind;
    function = o.function;
    text1 = o.text1;
    text2 = o.text2;
    text3 = o.text3;
    number = o.number;
    pointer = o.pointer;
    return *this;
}

callback_argument::~callback_argument() {
    registry_mutex.lock("~callback_argument", 1);
    count_down(function);
    registry_mutex.unlock("~callback_argument", 2);
}

void callback_argument::clear() {
    if (function) {
        registry_mutex.lock("callback_argument::clear", 1);
        count_down(function);
        count_up(nullptr);
        registry_mutex.unlock("callback_argument::clear", 2);
        function = nullptr;
    }
    text1.clear();
    text2.clear();
    text3.clear();
}

void callback_argument::invoke() const {
    if (!function) return;
    switch (kind) {
    case 1: function(); break;
    case 2: reinterpret_cast<fn_text>(function)(text1); break;
    case 3: reinterpret_cast<fn_int>(function)(number); break;
    case 4: reinterpret_cast<fn_text_text>(function)(text1, text2); break;
    case 5: reinterpret_cast<fn_text_int>(function)(text1, number); break;
    case 6: reinterpret_cast<fn_text_text_text>(function)(text1, text2, text3); break;
    case 7: reinterpret_cast<fn_pointer_int>(function)(pointer, number); break;
    default: break;
    }
}

bool callback_function_register(const char* name, callback_function fn) {
    const char* known = nullptr;
    for (const char* n : callback_names)
        if (name && strcmp(n, name) == 0) known = n;
    if (!known || !fn) {
        if (log_enabled(log_general, 2)) {
            const char* shown = name ? name : "";
            log_message(log_general, 2, 0, format_text("Callback %s not named: unknown name or no function",
                                                       {format_arg_cstr(shown)}));
        }
        return false;
    }
    registry_mutex.lock("callback_function_register", 1);
    auto& names = function_names();
    // One function per name: naming another function moves the name.
    for (auto it = names.begin(); it != names.end();) {
        if (it->second == known && it->first != key_of(fn)) it = names.erase(it);
        else ++it;
    }
    names[key_of(fn)] = known;
    registry_mutex.unlock("callback_function_register", 2);
    return true;
}

str callback_function_name(callback_function fn) {
    const char* name = nullptr;
    registry_mutex.lock("callback_function_name", 1);
    auto& names = function_names();
    auto it = names.find(key_of(fn));
    if (it != names.end()) name = it->second;
    registry_mutex.unlock("callback_function_name", 2);
    return str(name ? name : "unknown");
}

str callback_statistics_json() {
    registry_mutex.lock("callback_functions", 1);
    str items = format_text("%j:%d", {format_arg_cstr("none"), format_arg_int(none_count)});
    for (const auto& [fn, count] : function_counts()) {
        items += ',';
        str name = callback_function_name(reinterpret_cast<callback_function>(fn));
        items += format_text("%j:%d", {format_arg_str(name), format_arg_int(count)});
    }
    registry_mutex.unlock("callback_functions", 2);
    return format_text("{%s}", {format_arg_str(items)});
}
