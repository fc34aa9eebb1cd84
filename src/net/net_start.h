// The network area's one start-up function: the syslog transport of the
// logging core, the time server of the phone templates, the network setting
// watchers and the named callbacks of the resolver and the access lists. It
// only registers; sockets open later.
#pragma once

void net_start();
