/*
 * Counts call minutes by voice score in slots of 360 seconds and renders the counts as Prometheus
 * text, a PNG or JSON. voice_quality_mos turns a report into a score times ten, the unit add_call
 * takes; add_call then spreads the call's minutes over the slots. A slot's 41 counters stand for
 * the scores 1.0 (index 0) to 5.0 (index 40). The system histogram and the three maps keyed by id
 * are shared state, handed out by reference. Old slots go only in add_call and from_json, so the
 * PNG and JSON writers check for themselves whether a slot still lies within the day.
 */
#include "calls/mos_histograms.h"
#include "calls/area_codes.h"
#include "core/clock.h"
#include "core/format.h"
#include "util/exposition.h"
#include "util/image.h"
#include "util/json.h"
#include "util/png.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t slot_seconds = 360;
constexpr uint64_t day_seconds = 86400;

// Times in the same 360 seconds share a key: 1000 and 720 both round down to 720. The XOR means
// that keys do not sort by time, so nothing may take the map's order for the order of the slots.
uint32_t slot_key(uint64_t t) { return uint32_t((t / slot_seconds) * slot_seconds) ^ 0xAAAAAAAAu; }

// The column of a slot in the day's image; outside 0..239 when not shown.
int64_t slot_column(uint64_t start, uint64_t now) {
    // Signed, because start normally lies before now, and multiplied before dividing to keep the
    // precision. A slot begun 100 seconds ago gives 86300 * 240 / 86400 = 239, the last column;
    // one begun a full day ago gives 0.
    return (int64_t(start) - int64_t(now) + int64_t(day_seconds)) * 240 / int64_t(day_seconds);
}


str trimmed(const str& s) { return s.trim(str(" \t\r\n")); }

// "4.1" gives 41; parts that are no number count 0.
int score_of(const str& value) {
    int dot = value.find('.');
    // Without a dot the tenths are empty and count 0, so "4" gives 40.
    str whole = dot < 0 ? value : value.left(dot), tenths = dot < 0 ? str() : value.substr(dot + 1);
    return whole.to_int() * 10 + tenths.to_int();
}

// The accessors at the end return references to these, so a caller's changes act directly on what
// the text, image and count functions read.
std::map<int, mos_histogram> trunk_histograms, extension_histograms, domain_histograms;
mos_histogram system_histogram;

str keyed_prometheus(std::map<int, mos_histogram>& map, int id, const str& name, const str& help, uint64_t t) {
    auto it = map.find(id);
    // Looked up with find, since operator[] would add a histogram for every unknown id asked for.
    return it == map.end() ? str() : it->second.to_prometheus(name, help, t);
}

uint64_t now_seconds() { return usec_time::now().seconds(); }

}  // namespace

int mos_slot_max_count(const mos_slot& slot) {
    int most = 0;
    for (uint16_t c : slot.counters)
        if (c > most) most = c;
    return most;
}

mos_slot& mos_histogram::slot(uint64_t t) {
    // try_emplace leaves an existing slot and its counters alone and makes a zeroed one otherwise.
    // References to map elements outlive later insertions, but not the erasing of their slot by
    // prune.
    auto [it, fresh] = slots.try_emplace(slot_key(t));
    if (fresh) it->second.start = (t / slot_seconds) * slot_seconds;
    return it->second;
}

// Visits every slot, because the keys are not in time order. A slot that started exactly a day
// before t is kept.
void mos_histogram::prune(uint64_t t) {
    for (auto it = slots.begin(); it != slots.end();)
        if (it->second.start < t - day_seconds) it = slots.erase(it);
        else ++it;
}

void mos_histogram::add_call(int mos, uint64_t start, uint64_t end) {
    // Pruning comes before the score is checked, so a call without a usable score still clears out
    // old slots.
    prune(end);
    int i = mos - 10;
    // The 127 that voice_quality_mos returns for "no score" ends here, as index 117.
    if (i < 0 || i > 40) return;
    // A leg without start time would walk from 1970 on the control thread.
    // The minutes keep their steps from the start.
    uint64_t from = start;
    // Rounds the skipped time up to whole minutes. With start 0 and end 200000 the day begins at
    // 113600 and from becomes 113640. The first test keeps the unsigned subtraction from wrapping,
    // and the loop below runs at most 1440 times.
    if (end > day_seconds && from < end - day_seconds) from += (end - day_seconds - from + 59) / 60 * 60;
    // A call of 61 seconds counts two minutes; one whose end is not after its start counts none.
    for (uint64_t t = from; t < end; t += 60) {
        uint16_t& c = slot(t).counters[i];
        // Stops at the top of 16 bits, where one more step would wrap the busiest counter to 0.
        if (c < 65535) c++;
    }
}

int mos_histogram::max_count() const {
    int most = 0;
    for (const auto& [key, s] : slots) most = std::max(most, mos_slot_max_count(s));
    return most;
}

namespace {

// The 41 bucket labels, made once: every statistics read writes them all.
const std::string& bucket_label(int i) {
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> out;
        char buffer[32];
        for (int k = 0; k <= 40; k++) {
            // The bounds lie halfway between two scores, so each bucket takes in exactly one more
            // score: k = 31 gives 4.15, which includes 4.1 but not 4.2.
            int n = snprintf(buffer, sizeof buffer, "_bucket{le=\"%d.%d5\"} ", (k + 10) / 10, (k + 10) % 10);
            out.emplace_back(buffer, size_t(n));
        }
        return out;
    }();
    return labels[size_t(i)];
}

void append_number(str& out, uint64_t v) {
    // 24 bytes hold the 20 digits a 64-bit number can have. The digits are placed to end at the
    // buffer's end, and the length is passed on, so no terminating zero is needed.
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* start = format_decimal_before(end, int64_t(v));
    out.append(start, int(end - start));
}

}  // namespace

str mos_histogram::to_prometheus(const str& name, const str& help, uint64_t t) {
    // Only the slot that contains t is reported, not the whole day. Asking for it adds an empty
    // slot when there is none, which is why this method is not const.
    const mos_slot& s = slot(t);
    str out;
    out.reserve(name.length() * 46 + help.length() + 1100);
    auto line = [&](const char* text) { out.append(text, int(strlen(text))); };
    out += exposition_head(name, help, "histogram");
    out += name;
    // The lowest score is 1.0, so this bucket is empty by definition. Lines are joined by a
    // newline put before each next one, and the text ends without one.
    line("_bucket{le=\"0.95\"} 0");
    uint64_t total = 0, sum = 0;
    for (int i = 0; i <= 40; i++) {
        // Prometheus buckets are cumulative: each line gives the minutes of its own score and of
        // all lower ones, and the last total serves as +Inf and _count too.
        total += s.counters[i];
        sum += uint64_t(s.counters[i]) * uint64_t(i + 10);
        out.append_char('\n');
        out += name;
        const std::string& label = bucket_label(i);
        out.append(label.data(), int(label.size()));
        append_number(out, total);
    }
    out.append_char('\n');
    out += name;
    line("_bucket{le=\"+Inf\"} ");
    append_number(out, total);
    out.append_char('\n');
    out += name;
    line("_sum ");
    // The sum is kept in tenths to stay in whole numbers. Three minutes at 4.1 and one at 3.5 make
    // 123 + 35 = 158, written as 15.8.
    append_number(out, sum / 10);
    out.append_char('.');
    append_number(out, sum % 10);
    out.append_char('\n');
    out += name;
    line("_count ");
    append_number(out, total);
    return out;
}

str mos_histogram::to_png(uint64_t now) const {
    grey_alpha_image image;
    image.resize(240, 41);
    // The scale is the highest counter of all slots, including those that fall outside the image.
    int most = max_count();
    for (const auto& [key, s] : slots) {
        int64_t col = slot_column(s.start, now);
        if (col < 0 || col > 239) continue;
        for (int j = 0; j <= 40; j++) {
            // Row 0 is the top and shows score 5.0, hence 40 - j. The second value grows with the
            // count: 3 minutes against a maximum of 12 give 63. Slots can exist with every counter
            // 0, so the test for 0 prevents a division by zero.
            if (most != 0) image.set_pixel(int(col), j, 0, s.counters[40 - j] * 255 / most);
            else image.set_pixel(int(col), j, 255, 0);
        }
    }
    return png_write_grey_alpha(image);
}

// Writes one member per slot that has counts: the column as name, then the first used row and the
// counts from there to the last used row. Three minutes at 4.1 and one at 3.9 in column 239 give
// "239":[9,3,0,1], where row 9 is index 31.
str mos_histogram::to_json(uint64_t now) const {
    str out("{");
    bool first_member = true;
    for (const auto& [key, s] : slots) {
        int64_t col = slot_column(s.start, now);
        if (col < 0 || col > 239) continue;
        int first = -1, last = -1;
        for (int j = 0; j <= 40; j++)
            if (s.counters[40 - j] != 0) {
                if (first < 0) first = j;
                last = j;
            }
        if (first < 0) continue;
        if (!first_member) out.append_char(',');
        first_member = false;
        out += format_text("\"%d\":[%d", {format_arg_int(int(col)), format_arg_int(first)});
        for (int j = first; j <= last; j++) out += format_text(",%d", {format_arg_int(s.counters[40 - j])});
        out.append_char(']');
    }
    out.append_char('}');
    return out;
}

void mos_histogram::from_json(uint64_t base, uint64_t now, const json_value& value) {
    if (value.type() == json_type_object) {
        for (const auto& [name, member] : value.object_members()) {
            // An empty array has no first row to read.
            if (member.type() != json_type_array || member.array_items().empty()) continue;
            const json_items& items = member.array_items();
            int64_t col = name.to_long();
            int i = int(items[0].number_value());
            // The reverse of slot_column, with base in the place of the now that to_json was
            // given: column 239 becomes base - 360.
            uint64_t time = uint64_t(int64_t(base) + col * int64_t(slot_seconds) - int64_t(day_seconds));
            auto [it, fresh] = slots.try_emplace(slot_key(time));
            // An existing slot for that time takes the new start and the listed counts; its other
            // counters stay as they were.
            it->second.start = time;
            for (size_t k = 1; k < items.size() && i >= 0 && i <= 40; k++, i++)
                it->second.counters[40 - i] = uint16_t(int64_t(items[k].number_value()));
        }
    }
    // Drops what is more than a day old by now, as when base lies far back.
    prune(now);
}

int voice_quality_mos(const str& report) {
    // 127 marks a side without a score; it fails the range test at the end.
    int local = 127, remote = 127;
    bool local_block = false, remote_block = false;
    int n = report.length(), i = 0;
    while (i < n) {
        int end = i;
        while (end < n && report.at(end) != '\r' && report.at(end) != '\n') end++;
        // A line ends at CR, LF or the two together, which count as one break. Blank lines do no
        // harm, since their empty name matches nothing.
        str line = report.substr(i, end - i);
        i = end;
        if (i < n) {
            int first = report.at(i);
            i++;
            if (i < n && (report.at(i) == '\r' || report.at(i) == '\n') && report.at(i) != first) i++;
        }
        int start = 0;
        while (start < line.length() && line.at(start) == ':') start++;
        int colon = line.find(str(":"), start);
        str name = trimmed(colon < 0 ? line.substr(start) : line.substr(start, colon - start));
        // The score counts for the side whose heading, LocalMetrics or RemoteMetrics, came last;
        // before either heading it is ignored.
        if (name.equals_nocase("QualityEst") && colon >= 0) {
            int j = colon;
            while (j < line.length() && line.at(j) == ':') j++;
            str rest = trimmed(line.substr(j));
            for (int w = 0;; w++) {
                str token = rest.word(w, str(" "));
                if (token.empty()) break;
                int eq = token.find('=');
                str key = trimmed(eq < 0 ? token : token.left(eq));
                // The other values on the line are passed over. If MOSCQ appears more than once
                // for a side, the last one wins.
                if (!key.equals_nocase("MOSCQ")) continue;
                int v = score_of(eq < 0 ? str() : token.substr(eq + 1));
                if (local_block) local = v;
                if (remote_block) remote = v;
            }
        } else if (name.equals_nocase("LocalMetrics")) {
            local_block = true;
            remote_block = false;
        } else if (name.equals_nocase("RemoteMetrics")) {
            local_block = false;
            remote_block = true;
        }
    }
    auto valid = [](int v) { return v >= 10 && v <= 50; };
    // Both sides are averaged with a half rounded up: 41 and 44 give 86 / 2 = 43.
    if (valid(local) && valid(remote)) return (local + remote + 1) / 2;
    if (valid(local)) return local;
    if (valid(remote)) return remote;
    return 127;
}

mos_histogram& mos_system_histogram() { return system_histogram; }
std::map<int, mos_histogram>& mos_trunk_histograms() { return trunk_histograms; }
std::map<int, mos_histogram>& mos_extension_histograms() { return extension_histograms; }
std::map<int, mos_histogram>& mos_domain_histograms() { return domain_histograms; }

str mos_prometheus_system(const str& name, const str& help, uint64_t t) {
    return system_histogram.to_prometheus(name, help, t);
}
str mos_prometheus_domain(int domain, const str& name, const str& help, uint64_t t) {
    return keyed_prometheus(domain_histograms, domain, name, help, t);
}
str mos_prometheus_extension(int account, const str& name, const str& help, uint64_t t) {
    return keyed_prometheus(extension_histograms, account, name, help, t);
}
str mos_prometheus_trunk(int trunk, const str& name, const str& help, uint64_t t) {
    return keyed_prometheus(trunk_histograms, trunk, name, help, t);
}
str mos_image_system() { return system_histogram.to_png(now_seconds()); }
str mos_image_trunk(int trunk) { return trunk_histograms[trunk].to_png(now_seconds()); }
str mos_image_extension(int account) { return extension_histograms[account].to_png(now_seconds()); }
str mos_image_domain(int domain) { return domain_histograms[domain].to_png(now_seconds()); }
str mos_system_to_json(uint64_t now) { return system_histogram.to_json(now); }
void mos_system_from_json(uint64_t base, uint64_t now, const json_value& value) {
    system_histogram.from_json(base, now, value);
}

// The image functions add an empty histogram for an id they do not know, so these counts can
// include ids without any counted call.
str extcall_object_counts() {
    return format_text(
        "{\"areacodes\":%d,\"areadescr\":%d,\"trunk_mos_images\":%d,\"extension_mos_images\":%d,"
        "\"domain_mos_images\":%d}",
        {format_arg_int(int(area_code_sets.size())), format_arg_int(int(area_code_descriptions().size())),
         format_arg_int(int(trunk_histograms.size())), format_arg_int(int(extension_histograms.size())),
         format_arg_int(int(domain_histograms.size()))});
}
