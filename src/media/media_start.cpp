#include "media/media_start.h"
#include "config/settings.h"
#include "config/settings_hooks.h"
#include "media/media_engine.h"
#include "media/media_event_handlers.h"
#include "media/settings_media.h"
#include "net/descriptor_table.h"
#include "sip/call_ports.h"

void media_start() {
    rtp_pipe_send.provide(media_command_send);
    release_call_port.provide(release_call_port_if_done);
    setting_written.subscribe(media_mirror_setting_written);
    server_loop_before_poll.subscribe(monitored_calls_cleanup);
}
