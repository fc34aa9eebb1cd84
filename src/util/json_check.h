// Whether a text is one complete JSON value: the reader of json.h keeps what
// it could read of a broken text, which a writer must not take for a request.
#pragma once

class str;

// True when the text is exactly one JSON value (surrounding white space
// allowed), every object and array closed, nothing after it.
bool json_text_is_complete(const str& text);
// The same, and the value is an object.
bool json_text_is_object(const str& text);
