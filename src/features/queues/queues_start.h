// The call queues' registrations with the areas below them: the handlers of
// the call type "acd" and the providers the queues fill.
#pragma once

void queues_start();
