// The outbound clients' registrations with the areas below them.
#pragma once

// Registers what the clients offer: the administrator notifications that
// automatic blocking sends, the e-mail counters of the SNMP agent, the frames
// of the client tunnel's connections, the DNS answers of the clients, and the
// duties before each poll (failed plain clients removed, finished SMTP
// clients closed and the mail queue resumed). Nothing is opened or loaded here.
void clients_start();
