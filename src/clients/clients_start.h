// The outbound clients' registrations with the areas below them.
#pragma once

// Registers what the clients offer: the administrator notifications that
// automatic blocking sends, the frames of the client tunnel's connections, the
// DNS answers of the clients, and the removal of failed plain clients before
// each poll. Nothing is opened or loaded here.
void clients_start();
