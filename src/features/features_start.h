// The call features' registrations with the areas below them, made once at
// start before anything is loaded.
#pragma once

void features_start();
