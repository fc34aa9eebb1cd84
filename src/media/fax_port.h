// The media engine's side of fax: the T.30 session of a port entering fax
// mode, its T.38 packets sent on the port's tick and received from its T.38
// sockets, and the hooks through which the session reaches the port's log,
// the event pipe and the file writer.
#pragma once

struct media_fields;
struct rtp_port;

void fax_port_hooks_register();
// Commands 21 (audio), 22 (T.38), 23 (the T.38 destination) and 24 (a page).
void fax_start_audio(rtp_port& port, const media_fields& f);
void fax_start_t38(rtp_port& port, const media_fields& f);
void fax_t38_destination_changed(rtp_port& port);
void fax_queue_page(rtp_port& port, const media_fields& f);
// The port's send tick while its session runs over T.38: true when the tick
// belonged to the fax (nothing else is sent then).
bool fax_send_tick(rtp_port& port);
