/*
 * Decodes one item's value in a single pass at construction; the accessors then search the decoded
 * list and convert the text they find on each call.
 */
#include "media/media_fields.h"
#include "core/tlv.h"

media_fields::media_fields(const str& value) {
    // A field takes four bytes and its value, mostly a short number.
    int guess = value.length() / 8 + 1;
    // A 40-byte value reserves 6 entries; the cap of 16 keeps one long log text from reserving
    // thousands.
    ordered.reserve(size_t(guess < 16 ? guess : 16));
    int at = 0;
    int code = 0;
    str field;
    while (tlv_decode_at(value, at, code, field)) {
        // The copy has to come before the next line, which moves the text out of the field.
        if (code == int(media_field::capture_record)) texts.push_back(field);
        ordered.emplace_back(code, std::move(field));
    }
}

const str* media_fields::find(int code) const {
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
        if (it->first == code) return &it->second;
    return nullptr;
}

str media_fields::text(media_field code) const {
    const str* value = find(int(code));
    return value ? *value : str();
}

int media_fields::number(media_field code, int fallback) const {
    const str* value = find(int(code));
    return value ? value->to_int() : fallback;
}

bool media_fields::flag(media_field code) const { return text(code) == true_str; }

std::vector<int> media_fields::numbers(media_field code) const {
    std::vector<int> out;
    for (const auto& [c, value] : ordered)
        if (c == int(code)) out.push_back(value.to_int());
    return out;
}
