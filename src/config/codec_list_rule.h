// How a leg's codec list is read. A system-wide list (the settings
// codec_preference and codec_prefmobile, or a preset) is completed by the
// other codecs the media engine codes, so that a phone offering only those is
// still answered in one of its own; a list an operator set on an extension or
// a trunk is what the leg offers and takes, in its order, and nothing else.
#pragma once
#include <cstdint>

enum class codec_list_rule : uint8_t { completed, as_listed };
