#include "app/media_thread.h"
#include "app/process_settings.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/mutex_debug_levels.h"
#include "core/named_mutex.h"
#include "media/media_engine.h"
#include <pthread.h>

namespace {

// The affinity text as the control thread read it before the media thread
// existed; the media thread must not read the control thread's settings.
str affinity_at_start;

}  // namespace

void apply_thread_level(const str& text) { mutex_debug_levels_set(text); }

void* qthread_rtp_func(void*) {
    // The AES tables of the SRTP cipher are constant data; nothing to build.
    srv_run_mutex.lock("qthread_rtp_func", 1);
    int priority = set_realtime_scheduling();
    if (priority < 0) post_port_text_to_main(1, str("Could not set scheduling priority"));
    else post_port_text_to_main(5, format_text("Set scheduling priority to %d", {format_arg_int(priority)}));
    set_cpu_affinity(affinity_at_start);
    run_quilmsv_rtp();
    return nullptr;
}

void start_media_thread() {
    LOG_AT(log_general, 5, 0, str("Starting threads"));
    set_str_mutex_debug_level(0);
    ctrl_run_mutex.set_name("ctrl_run_mutex");
    srv_run_mutex.set_name("srv_run_mutex");
    apply_thread_level(setting_value(setting_thread_level));
    affinity_at_start = setting_value(setting_affinity_mask);
    named_mutex_enable();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, qthread_rtp_func, nullptr) == 0) {
        pthread_detach(thread);
    } else {
        LOG_AT(log_general, 0, 0, str("Could not create the media thread"));
    }
}
