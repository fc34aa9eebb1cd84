// The UDP side of the remote syslog client: one socket towards the configured
// syslog server, installed into the logging core at start-up.
#pragma once

void syslog_install_udp_transport();
