/*
 * Both checks walk the tokens without building a value.
 */
#include "util/json_check.h"
#include "core/str.h"
#include "util/json.h"

// Broken or empty text gives -1.
bool json_text_is_complete(const str& text) { return json_text_complete_type(text) >= 0; }

bool json_text_is_object(const str& text) { return json_text_complete_type(text) == json_type_object; }
