#include "features/queues/queue_announcements.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/call_recording.h"
#include "calls/spoken_prompts.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/outbounds.h"
#include "config/lookup.h"
#include "config/moh_prompts.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "features/feature_hooks.h"
#include "features/group/hoot_queue.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_waiting.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <vector>

namespace {

constexpr int64_t oldest_counted_wait_s = 7199;

str setting(int queue, column c) { return acd_setting(queue, c); }

// Blank-separated pieces without the empty ones.
std::vector<str> pieces_of(const str& text) {
    std::vector<str> out;
    for (const str& p : str_split(text, ' ', -1))
        if (!p.empty()) out.push_back(p);
    return out;
}

// " space10 " between the parts of the announcement.
void append_part(str& list, const str& part) {
    if (!list.empty()) list += " space10 ";
    list += part;
}

bool service_flag_on(int account) { return account && account_service_flag_state_text(account) == "true"; }

// The outbound-list row of a call the queue placed from its list; 0 for any
// other call.
int outbound_row(int call) {
    int row = cobjs.get(call, cobj_col::outbound_entry);
    return row > 0 && outbounds::rows.exists(row) ? row : 0;
}

}  // namespace

str acd_prompt_slot(int tenant, int queue, int slot) {
    str file = acd_setting(queue, acd_slot_setting(acd_slot_column::wavfile, slot));
    if (file.empty()) return file;
    str flag = acd_setting(queue, acd_slot_setting(acd_slot_column::flag, slot));
    if (flag.empty()) return file;
    if (service_flag_on(account_find_by_alias(tenant, flag))) return str();
    return file;
}

void acd_record_wait_time(int queue, int seconds, usec_time measured) {
    std::vector<str> list = pieces_of(setting(queue, acds::lastwait));
    if (list.size() > 3) list.erase(list.begin());
    list.push_back(format_text("%d:%s", {format_arg_int(seconds), format_arg_str(measured.to_text())}));
    acd_set_setting(queue, acds::lastwait, str_join(list, ' '));
}

int acd_estimate_wait_time(int queue, usec_time reference, bool& found) {
    int tenant = account_domain_id(queue);
    int64_t sum = 0;
    int count = 0;
    std::vector<str> used;
    for (const str& entry : pieces_of(setting(queue, acds::lastwait))) {
        int colon = entry.find(':');
        int wait = (colon < 0 ? entry : entry.left(colon)).to_int();
        usec_time at = colon < 0 ? usec_time() : usec_time::from_seconds_text(entry.substr(colon + 1));
        int64_t age = usec_time::diff_seconds(reference, at);
        if (age > oldest_counted_wait_s) {
            acd_log(9, queue, tenant,
                    format_text("Ignore waiting duration %ds because it is %ds ago",
                                {format_arg_int(wait), format_arg_int64(age)}));
            continue;
        }
        sum += wait;
        count++;
        used.push_back(format_text("%ds", {format_arg_int(wait)}));
    }
    if (count == 0) {
        acd_log(6, queue, tenant, str("No data available for estimating waiting time"));
        found = false;
        return 0;
    }
    int average = int(sum / count);
    acd_log(7, queue, tenant,
            format_text("Estimated waiting time based on %s is %ds",
                        {format_arg_str(str_join_with(used, str(", "))), format_arg_int(average)}));
    found = true;
    return average;
}

int acd_estimate_wait_time(int queue, usec_time reference) {
    bool found = false;
    return acd_estimate_wait_time(queue, reference, found);
}

str acd_wait_time_prompt(int minutes, const str& language) {
    return format_text("$a/pb_wait_time1.wav %s %s",
                       {format_arg_str(integer_prompts(minutes, language)),
                        format_arg_cstr(minutes == 1 ? "$a/pb_wait_time3.wav" : "$a/pb_wait_time2.wav")});
}

int acd_announcement_gain(const str& muting, int volume) {
    if (muting.empty()) return int(int64_t(volume) * 8192 / 100);
    // A muting value from the settings may be any number: in 32 bits the
    // product overflows from about 33,000 percent on.
    int64_t full = int64_t(volume) * 65536 / 100;
    int64_t level = int64_t(muting.to_int()) * 65536 * volume / 10000;
    if (level > full) level = full;
    if (level < 0) level = 0;
    return int(level);
}

void acd_call::connect_for_announcement() {
    if (setting(queue, acds::contyp) == "ivr") cobj_set_state(call, str("connected"));
}

void acd_call::music_source(str& source, str& seek, int& volume, int& source_id) const {
    int row = setting(queue, acds::moh).to_int();
    if (moh_row_source(row, tenant, source, seek, volume)) {
        source_id = row;
        return;
    }
    domain_music_on_hold(tenant, source, seek, volume, source_id);
}

void acd_call::entry_announcement(const str& welcome) {
    str list = welcome;
    str language = cobjs.get(call, cobj_col::language);
    int outbound = outbound_row(call);
    if (outbound && !outbounds::rows.get(outbound, outbounds::pos).empty())
        list = format_text("$a/aa_callback_fulfill.wav %s", {format_arg_str(list)});
    str readrec = setting(queue, acds::readrec);
    if (readrec == "always" ||
        (readrec != "never" && recording_enabled(queue, acds::rec, tenant, domains::rec_acd)))
        append_part(list, str("$a/bi_recording2.wav space10 $a/bi_recording3.wav"));
    str readwait = setting(queue, acds::readwait);
    str announce_callback = setting(queue, acds::announce_callback);
    int minutes = 0;
    bool found = false;
    if (readwait.is_integer() || announce_callback.to_int() > 0) {
        int seconds = acd_estimate_wait_time(queue, entered, found);
        minutes = (seconds + 30) / 60;
    }
    if (found && readwait.is_integer() && minutes >= readwait.to_int())
        append_part(list, acd_wait_time_prompt(minutes, language));
    str offer_key = setting(queue, acds::offer_callback);
    if (announce_callback != "false" && !outbound && !offer_key.empty()) {
        int waiting = cobjs.count(cobj_col::app_account, queue, cobj_col::app_phase, acd_phase_text(acd_phase::waiting));
        bool offer = waiting > 1 || primary_agents_logged_out() || all_agents_unregistered();
        if (offer && announce_callback.starts_with("call-")) {
            int threshold = announce_callback.substr(5).to_int();
            if (waiting < threshold + 1) {
                log(7, format_text("Don't announce callback because the number of calls %d is less than %d",
                                   {format_arg_int(waiting), format_arg_int(threshold + 1)}));
                offer = false;
            }
        } else if (offer && readwait.to_int() >= 1 && minutes < readwait.to_int()) {
            log(7, format_text("Don't announce callback because the waiting time %d is less than %d minutes",
                               {format_arg_int(minutes), format_arg_int(readwait.to_int())}));
            offer = false;
        }
        if (offer) {
            str flag = setting(queue, acds::callback_flag);
            int flag_account = flag.empty() ? 0 : account_find_by_alias(tenant, flag);
            if (flag_account && account_is_service_flag(flag_account) &&
                account_service_flag_state_text(flag_account) == "false") {
                log(7, format_text("Don't announce callback because service flag %s is inactive",
                                   {format_arg_str(flag)}));
                offer = false;
            }
        }
        if (offer) {
            if (!list.empty()) list += " space10 $a/mb_leave_callback_number.wav ";
            list += press_key_prompt(offer_key, language);
        }
    }
    str readpos = setting(queue, acds::readpos);
    if (readpos == "true" || readpos == "always") {
        int ahead = acd_waiting_position(*this);
        if (ahead >= setting(queue, acds::posthres).to_int()) {
            append_part(list, ahead == 1 ? str("$a/pb_one_caller_ahead.wav")
                                         : format_text("$a/pb_there_are.wav %s $a/pb_callers_ahead.wav",
                                                       {format_arg_str(integer_prompts(ahead, language))}));
        }
    }
    call_announcement(call, setting(queue, acds::announce));
    if (list.empty()) {
        play(str(), false);
        set_state(acd_phase::init);
        acd_playback_ended(*this);
        return;
    }
    connect_for_announcement();
    str source, seek;
    int volume = 100, source_id = 0;
    music_source(source, seek, volume, source_id);
    port_play_music(call_id, source, seek, acd_announcement_gain(setting(queue, acds::muting), volume), -128);
    play(str("space10 ") + list, false);
    set_state(acd_phase::init);
}
