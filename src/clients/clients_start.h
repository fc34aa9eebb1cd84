// The outbound clients' registrations with the areas below them.
#pragma once

// Registers what the clients offer: the administrator notifications that
// automatic blocking sends. Nothing is opened or loaded here.
void clients_start();
