// The star-code processor as the call features reach it, in its least form
// until the feature codes exist: the code is logged and the call refused.
#pragma once

class str;

// Runs the code for the call as if dialled ("Process star code %s").
void starcode_process_code(int call_object, const str& code);
