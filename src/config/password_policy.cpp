/*
 * Scores passwords and PINs against the configured policy and keeps each extension's former
 * passwords as keyed digests in a text cell. The policy and the history limits are read from the
 * settings on each call, so a change takes effect at the next check. A history cell is a list
 * separated by blanks, newest first, each entry a digest with an optional "/" and expiry; adding
 * and searching split it with the same helper and must agree on that form.
 */
#include "config/password_policy.h"
#include "config/columns/extensions.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "storage/table.h"
#include "util/encoding.h"
#include <cstdlib>
#include <cstring>
#include <vector>

// The length of each class string is also the weight of its characters: 10 for a digit, 26 for a
// letter of either case, 28 for a special character. Adding or dropping a character shifts every
// score, and one placed in two classes would break the table in class_sizes.
const char password_class_digits[] = "0123456789";
const char password_class_upper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char password_class_lower[] = "abcdefghijklmnopqrstuvwxyz";
const char password_class_special[] = ";:-_=+\\|/?^&!.@#*()%~<$>{}[]";

namespace {

const str policy_medium("medium");
const str policy_high("high");
const str history_key_label("password-history");

// 0 stands for no policy, which lets the checks return early; an unknown or empty setting falls
// there too.
int policy_level() {
    str policy = setting_value(setting_password_policy);
    if (policy == policy_medium) return 1;
    if (policy == policy_high) return 2;
    return 0;
}

// A separate key from the installation secret: the secret itself also keys the
// encrypted table cells, and a digest must never reveal anything about it.
str history_key() { return hmac_sha256(base64_decode(setting_value(setting_random)), history_key_label); }

// Runs of blanks yield no empty entries, so an empty cell gives an empty list.
std::vector<str> history_entries(const str& text) {
    std::vector<str> entries;
    int start = 0, n = text.length();
    while (start < n) {
        int end = start;
        while (end < n && text.at(end) != ' ') end++;
        if (end > start) entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

}  // namespace

int password_class_score(const str& password, const str& class_chars) {
    int score = 0;
    for (int i = 0; i < password.length(); i++) {
        int c = password.at(i);
        // The neighbour is compared by byte value, whatever its class: "abc" scores 26 for the "a"
        // alone, and in "9:" the colon is skipped because its code follows that of "9".
        if (i > 0 && std::abs(c - password.at(i - 1)) <= 1) continue;
        if (class_chars.contains(char(c))) score += class_chars.length();
    }
    return score;
}

namespace {

// The size of each byte's class, 0 for a byte of none: the classes do not
// overlap, so one pass scores all four. Lists of accounts test every
// account's passwords.
struct class_sizes {
    unsigned char of[256] = {};
    class_sizes() {
        for (const char* chars : {password_class_digits, password_class_upper, password_class_lower,
                                  password_class_special}) {
            int n = int(strlen(chars));
            for (int i = 0; i < n; i++) of[static_cast<unsigned char>(chars[i])] = static_cast<unsigned char>(n);
        }
    }
};

}  // namespace

bool password_meets_policy(const str& password) {
    int level = policy_level();
    if (level == 0) return true;
    // Built once, at the first call that has a policy to apply.
    static const class_sizes sizes;
    const unsigned char* p = password.udata();
    int score = 0;
    for (int i = 0; i < password.length(); i++) {
        if (i > 0 && std::abs(int(p[i]) - int(p[i - 1])) <= 1) continue;
        score += sizes.of[p[i]];
    }
    // "Kx7Kx7" scores 26 + 26 + 10 twice, 124 in all: enough for medium, too little for high.
    return score >= (level == 2 ? 200 : 120);
}

// Length and score must both suffice. "1234" has three steps of one and scores 3, so it fails
// medium; "1357" scores 6 and passes medium, but is too short for high.
bool pin_meets_policy(const str& pin) {
    int level = policy_level();
    if (level == 0) return true;
    int score = 0;
    for (int i = 1; i < pin.length(); i++) {
        int step = std::abs(pin.at(i) - pin.at(i - 1));
        score += step > 1 ? 2 : step;
    }
    int needed = level == 2 ? 6 : 4;
    return pin.length() >= needed && score >= needed;
}

// Takes the hash as text, and the HMAC runs over its characters, so the same hash in upper-case
// hex would give another digest and match nothing.
str password_history_digest_of_hash(const str& hash) { return hex_encode(hmac_sha256(history_key(), hash), false); }

str password_history_digest(const str& password) {
    return password_history_digest_of_hash(hex_encode(sha256_digest(password), false));
}

void password_history_add(int extension_row, const str& column, const str& password) {
    str entry = password_history_digest(password);
    int duration = setting_value(setting_password_duration).to_int();
    if (duration > 0) {
        usec_time until = usec_time::now();
        until.add_seconds(duration);
        entry += '/';
        entry += until.to_text();
    }
    std::vector<str> entries = history_entries(extensions::rows.get(extension_row, column_named(extensions::rows, column)));
    // Newest in front, so that the cut below takes the oldest entries off the end.
    entries.insert(entries.begin(), entry);
    int keep = setting_value(setting_password_history).to_int();
    if (keep < 0) keep = 0;
    // With a limit of 0 even the entry just added goes and the cell is written empty.
    if (int(entries.size()) > keep) entries.resize(size_t(keep));
    str text;
    for (size_t i = 0; i < entries.size(); i++) {
        if (i > 0) text += ' ';
        text += entries[i];
    }
    extensions::rows.set(extension_row, column_named(extensions::rows, column), text, true, false);
}

bool password_history_contains(int extension_row, const str& column, const str& password) {
    str digest = password_history_digest(password);
    // Entries written before the digest went over the password's SHA-256 were
    // keyed over the password itself; they still count until they age out.
    str earlier = hex_encode(hmac_sha256(history_key(), password), false);
    for (const str& entry : history_entries(extensions::rows.get(extension_row, column_named(extensions::rows, column)))) {
        int slash = entry.find('/');
        // The stamp is cut off before comparing; an entry written without a duration is a digest
        // as a whole.
        str digest_part = slash < 0 ? entry : entry.left(slash);
        if (digest_part == digest || digest_part == earlier) return true;
    }
    return false;
}
