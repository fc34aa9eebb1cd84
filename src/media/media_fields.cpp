#include "media/media_fields.h"
#include "core/tlv.h"

media_fields::media_fields(const str& value) {
    int at = 0;
    int code = 0;
    str field;
    while (tlv_decode_at(value, at, code, field)) {
        values[code] = field;
        ordered.emplace_back(code, field);
        if (code == int(media_field::capture_record)) texts.push_back(field);
    }
}

str media_fields::text(media_field code) const {
    auto it = values.find(int(code));
    return it == values.end() ? str() : it->second;
}

int media_fields::number(media_field code, int fallback) const {
    auto it = values.find(int(code));
    return it == values.end() ? fallback : it->second.to_int();
}

bool media_fields::flag(media_field code) const { return text(code) == true_str; }

std::vector<int> media_fields::numbers(media_field code) const {
    std::vector<int> out;
    for (const auto& [c, value] : ordered)
        if (c == int(code)) out.push_back(value.to_int());
    return out;
}
