// The network area's one start-up function: the syslog transport of the
// logging core, the time server of the phone templates, the network setting
// watchers, the named callbacks of the resolver and the access lists, and the
// DHCP monitor's part when a phone is forgotten. It only registers; sockets
// open later.
#pragma once

void net_start();
