// The SIP area's one start-up function: what the registrar provides to the
// account code below it. It only registers.
#pragma once

void sip_start();
