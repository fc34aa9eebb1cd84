/*
 * Stores a function with its arguments, calls it later according to its kind, and counts how many
 * instances hold each function. Constructors, assignment, clear and the destructor all report to
 * count_change, which finds the function's counter through a lock-free hash and falls back to the
 * mutex-guarded map for a function without a slot. A second map gives functions their registered
 * names, and the statistics join both maps into one text. The counters live in the map for good,
 * while the hash holds only pointers to them.
 */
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
    "lastcall_stamps",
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
    "call_port::unsent_invite_failed",
    "email_client::retry_sending",
    "cobj_delete",
    "acd_wallboard_push",
    "tftp_retransmit",
    "tftp_close_port",
    "dtls_session_retransmit",
    "digest_nonce_expire",
    "door_close_timer",
    "kept_answer_expiry",
    "mariadb_close_callback",
    "pending_app_call_expire",
    "signal_stop_check",
    "websocket_client::connect_timeout",
    "websocket_client::dns_answer",
    "websocket_client::read_timeout",
    "log_limit_sweep",
    "log_fold_flush",
};

// Constant initialization makes the mutex usable by static objects of other files, whose
// constructors may run before this file's dynamic initialization.
constinit named_mutex registry_mutex;
// Instances without a function are counted here and not in the hash, where key 0 marks a free
// slot.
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
// times per call, from both threads: the counts are atomic and reached through
// a small hash of the functions seen, so that a change takes no lock. Only a
// function not seen before takes the registry mutex to get its slot. The map
// keeps its entries for good, so the addresses of its counts stay valid.
struct count_slot {
    // 0 while the slot is free. Once set, the key and its count pointer never change, which is
    // what lets readers go without a lock.
    uintptr_t key;
    int32_t* count;
};
// Has to be a power of two, because the probing wraps with a mask of count_slot_total - 1.
constexpr size_t count_slot_total = 256;
count_slot count_slots[count_slot_total];

// Shifting by 4 drops low address bits that aligned functions tend to share. Key 0x401230 gives
// 0x40123 ^ 0x401 = 0x40522, masked to 0x22, so probing starts at slot 34.
size_t first_probe(uintptr_t key) { return size_t((key >> 4) ^ (key >> 12)) & (count_slot_total - 1); }

// A slot is published key last, so that a reader who sees the key sees its count.
int32_t* published_count(uintptr_t key) {
    size_t i = first_probe(key);
    for (size_t probes = 0; probes < count_slot_total; probes++, i = (i + 1) & (count_slot_total - 1)) {
        uintptr_t k = __atomic_load_n(&count_slots[i].key, __ATOMIC_ACQUIRE);
        if (k == key) return __atomic_load_n(&count_slots[i].count, __ATOMIC_RELAXED);
        if (k == 0) return nullptr;
    }
    return nullptr;
}

// Caller holds registry_mutex.
int32_t* count_of_locked(uintptr_t key) {
    size_t i = first_probe(key);
    for (size_t probes = 0; probes < count_slot_total; probes++, i = (i + 1) & (count_slot_total - 1)) {
        uintptr_t k = __atomic_load_n(&count_slots[i].key, __ATOMIC_RELAXED);
        if (k == key) return count_slots[i].count;
        if (k == 0) {
            // The map creates a missing entry with the value 0, so a new function starts from
            // zero.
            int32_t* count = &function_counts()[key];
            __atomic_store_n(&count_slots[i].count, count, __ATOMIC_RELAXED);
            __atomic_store_n(&count_slots[i].key, key, __ATOMIC_RELEASE);
            return count;
        }
    }
    // A function that gets no slot comes through here on every change, each time after a full
    // probe and with the mutex taken.
    return &function_counts()[key];   // every slot taken: the map alone
}

// Adds delta to the counter of fn, or to none_count for a null function. The mutex covers only
// finding the counter; the addition itself is atomic.
void count_change(callback_function fn, int32_t delta) {
    if (!fn) {
        __atomic_fetch_add(&none_count, delta, __ATOMIC_RELAXED);
        return;
    }
    uintptr_t key = key_of(fn);
    int32_t* count = published_count(key);
    if (!count) {
        // With a count_hold active the same thread already owns this mutex, so the code relies on
        // nested locking being allowed.
        registry_mutex.lock("callback_count", 1);
        count = count_of_locked(key);
        registry_mutex.unlock("callback_count", 2);
    }
    // Relaxed order is enough: the count is a mere tally and no other data is published through
    // it.
    __atomic_fetch_add(count, delta, __ATOMIC_RELAXED);
}

void count_up(callback_function fn) { count_change(fn, 1); }
void count_down(callback_function fn) { count_change(fn, -1); }

// At debug level 0 a count changes without the registry mutex: the atomics
// make it safe. Above level 0 the change is still made under the mutex, so
// that its history shows every callback made and dropped.
class count_hold {
public:
    // The answer of records() is kept in held, so the destructor unlocks exactly when the
    // constructor locked, even if the debug level changes in between.
    explicit count_hold(const char* where) : location(where), held(registry_mutex.records()) {
        if (held) registry_mutex.lock(location, 1);
    }
    ~count_hold() {
        if (held) registry_mutex.unlock(location, 2);
    }
    count_hold(const count_hold&) = delete;
    count_hold& operator=(const count_hold&) = delete;

private:
    const char* location;
    bool held;
};

}  // namespace

// Every constructor counts the new instance once, under its function or as "none"; the destructor
// takes back one count from whatever function is stored then.
callback_argument::callback_argument() : kind(1), function(nullptr), number(0), pointer(nullptr) {
    count_hold hold("callback_argument");
    count_up(function);
}

callback_argument::callback_argument(fn_none fn)
    : kind(1), function(fn), number(0), pointer(nullptr) {
    count_hold hold("callback_argument");
    count_up(function);
}

// The cast only changes how the pointer is stored. Calling it through the wrong type would be
// undefined behaviour, so kind has to match the original signature, and invoke casts back by it.
callback_argument::callback_argument(fn_text fn, const str& a)
    : kind(2), function(reinterpret_cast<callback_function>(fn)), text1(a), number(0), pointer(nullptr) {
    count_hold hold("callback_argument");
    count_up(function);
}

callback_argument::callback_argument(fn_int fn, int n)
    : kind(3), function(reinterpret_cast<callback_function>(fn)), number(n), pointer(nullptr) {
    count_hold hold("callback_argument");
    count_up(function);
}

callback_argument::callback_argument(fn_text_text fn, const str& a, const str& b)
    : kind(4), function(reinterpret_cast<callback_function>(fn)), text1(a), text2(b), number(0), pointer(nullptr) {
    count_hold hold("callback_argument");
    count_up(function);
}

callback_argument::callback_argument(fn_text_int fn, const str& a, int n)
    : kind(5), function(reinterpret_cast<callback_function>(fn)), text1(a), number(n), pointer(nullptr) {
    count_hold hold("callback_argument");
    count_up(function);
}

callback_argument::callback_argument(fn_text_text_text fn, const str& a, const str& b, const str& c)
    : kind(6), function(reinterpret_cast<callback_function>(fn)), text1(a), text2(b), text3(c), number(0),
      pointer(nullptr) {
    count_hold hold("callback_argument");
    count_up(function);
}

callback_argument::callback_argument(fn_pointer_int fn, void* p, int n)
    : kind(7), function(reinterpret_cast<callback_function>(fn)), number(n), pointer(p) {
    count_hold hold("callback_argument");
    count_up(function);
}

// A copy is an instance of its own and adds one to the same function's count.
callback_argument::callback_argument(const callback_argument& o)
    : kind(o.kind), function(o.function), text1(o.text1), text2(o.text2), text3(o.text3), number(o.number),
      pointer(o.pointer) {
    count_hold hold("callback_argument");
    count_up(function);
}

callback_argument& callback_argument::operator=(const callback_argument& o) {
    if (this == &o) return *this;
    // Re-arming a timer with the same function is the common case; its count
    // would go down and up again, so the registry is left alone.
    if (function != o.function) {
        // The hold spans both changes, so above debug level 0 the move from the old function to
        // the new one happens under one lock.
        count_hold hold("callback_argument::operator=");
        count_down(function);
        count_up(o.function);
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
    count_hold hold("~callback_argument");
    count_down(function);
}

// The instance lives on, so its count moves from the function to "none", which the destructor
// later takes down. Without a function that has already happened and only the texts are cleared.
void callback_argument::clear() {
    if (function) {
        count_hold hold("callback_argument::clear");
        count_down(function);
        count_up(nullptr);
        function = nullptr;
    }
    text1.clear();
    text2.clear();
    text3.clear();
}

// The text arguments are references to this object's own members, so the instance has to stay
// alive and unchanged for as long as the callback reads them.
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

// Checks the name against the table first and changes the names only for a known name with a
// function. Registering a function again under another name replaces its earlier name.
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
        // Erasing invalidates the iterator, so the walk goes on from the one that erase returns.
        // An entry that already belongs to fn is left in place.
        if (it->second == known && it->first != key_of(fn)) it = names.erase(it);
        else ++it;
    }
    names[key_of(fn)] = known;
    registry_mutex.unlock("callback_function_register", 2);
    return true;
}

// A null function yields "unknown", because registration refuses null and key 0 is therefore never
// in the map.
str callback_function_name(callback_function fn) {
    const char* name = nullptr;
    registry_mutex.lock("callback_function_name", 1);
    auto& names = function_names();
    auto it = names.find(key_of(fn));
    if (it != names.end()) name = it->second;
    registry_mutex.unlock("callback_function_name", 2);
    return str(name ? name : "unknown");
}

// The mutex keeps the map from growing during the walk, but counters with a slot can still change,
// so the figures need not belong to one instant. Functions whose count has dropped to 0 are listed
// too, as their entries remain.
str callback_statistics_json() {
    registry_mutex.lock("callback_functions", 1);
    str items = format_text("%j:%d", {format_arg_cstr("none"),
                                      format_arg_int(__atomic_load_n(&none_count, __ATOMIC_RELAXED))});
    for (auto& [fn, count_cell] : function_counts()) {
        int32_t count = __atomic_load_n(&count_cell, __ATOMIC_RELAXED);
        items += ',';
        // Takes the registry mutex a second time on this thread, nested inside the lock above.
        str name = callback_function_name(reinterpret_cast<callback_function>(fn));
        items += format_text("%j:%d", {format_arg_str(name), format_arg_int(count)});
    }
    registry_mutex.unlock("callback_functions", 2);
    return format_text("{%s}", {format_arg_str(items)});
}
