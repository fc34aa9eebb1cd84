// The channels of the legacy XSI event interface: each ties a connection (by
// id) to the user it signed in. Nothing opens a channel yet; a connection
// that goes away still closes its channel.
#pragma once
#include "core/str.h"

// Opens a channel of the connection for the user.
void xsi_channel_open(int connection, const str& auth);
int xsi_channel_count();
// The connection went: its channel is logged as closed and deleted.
void xsi_channel_close(int connection, int tenant);
