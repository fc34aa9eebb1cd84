// The star-code processor: runs a feature code dialled by an account for its
// call. Least form until the feature codes exist: the code is logged and the
// call refused with 404.
#pragma once

class str;

// The provider starcode_process_code.
void star_code_process(int call_object, int leg, int account, const str& code);
