#pragma once

// Registers what the REST area provides to the web server.
void rest_start();
