// The REST area's one start function: the dispatcher, the sign-in and
// download stages of the web server's pages, and the REST area's providers
// and subscribers for the areas below it (chat, SMS, WebSocket grants, call
// control over REST), each registered beside the others in one place.
#pragma once

// Registers what the REST area provides to the web server.
void rest_start();
