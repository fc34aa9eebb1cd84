#include "media/media_start.h"
#include "config/settings.h"
#include "media/media_engine.h"
#include "media/settings_media.h"
#include "net/descriptor_table.h"

void media_start() {
    media_setting_send.provide(media_setting_record_send);
    server_loop_before_poll.subscribe(monitored_calls_cleanup);
}
