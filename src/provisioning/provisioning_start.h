// Phone provisioning's registrations with the areas below it, made once at
// start before anything is loaded.
#pragma once

void provisioning_start();
