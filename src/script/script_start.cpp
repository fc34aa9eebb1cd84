#include "script/script_start.h"
#include "media/media_event_handlers.h"
#include "net/descriptor_table.h"
#include "script/script_hooks.h"

void script_start() {
    server_loop_before_poll.subscribe(script_contexts_release);
    script_stream.provide(script_onaudio_feed);
    speech_request.provide(speech_script_ask);
}
