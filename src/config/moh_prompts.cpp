/*
 * Resolves which music a tenant hears on hold, tells whose music file a name is, and keeps a
 * registry of the optional prompts found on disk. The music half reads the mohs rows afresh on
 * each call and treats a bare name and its path in the music folder as the same file. The prompt
 * half works from a set in memory: the scan functions fill it from the language folders, and
 * prompt_available then answers from that set without touching the disk, so the scan has to run
 * first.
 */
#include "config/moh_prompts.h"
#include "config/columns/domains.h"
#include "config/columns/mohs.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/str.h"
#include "storage/table.h"
#include <set>
#include <vector>

namespace {

// The music folder's files as scripts/audio/make_audio.sh makes them for
// every installation: the hold music and the tones and jingles the features
// play ("$m/..."), whatever rows name them.
const char* const shipped_music[] = {
    "moh.wav",        "moh2.wav",     "moh3.wav",     "noise.wav",      "dingdong.wav", "dongding.wav",
    "mb_beep.wav",    "page_begin.wav", "page_end.wav", "bi_ced.wav",   "bi_cng.wav",   "bi_charge1.wav",
    "bi_charge3.wav", "searchapp.wav", "bi_gong1.wav", "bi_gong2.wav",
};

// The trailing slash matters: the folder is put in front of bare names and cut off paths by its
// length.
const str music_folder("audio_moh/");

// The bare name of a file of the music folder, as the row's cell or by its
// path; empty for a file elsewhere.
str music_folder_name(const str& file) {
    // "audio_moh/moh.wav" and "moh.wav" both give "moh.wav"; "audio_moh/x/y.wav" leaves "x/y.wav",
    // which still holds a slash and so gives the empty text.
    str name = file.starts_with(music_folder) ? file.substr(music_folder.length()) : file;
    return name.empty() || name.contains('/') ? str() : name;
}

// The rows naming the file: a file of the music folder is named bare or by
// its path.
int_set rows_naming(const str& file) {
    str bare = music_folder_name(file);
    // A file outside the music folder has no bare form, so only the exact text of the cell can
    // match.
    if (bare.empty()) return mohs::rows.find_all(mohs::file, file);
    int_set rows = mohs::rows.find_all(mohs::file, bare);
    for (int row : mohs::rows.find_all(mohs::file, music_folder + bare)) rows.insert(row);
    return rows;
}

// Prompts newer than the prompt sets some installations have: played only
// where the file is there.
const char* const optional_prompts[] = {
    "aa_sales", "aa_support", "aa_accounting", "aa_investor", "aa_public", "aa_complain", "aa_marketing",
    "aa_procurement", "aa_repair", "aa_legal", "aa_reservations", "aa_laundry", "aa_housekeep", "aa_reception",
    "aa_roomservice", "aa_frontdesk", "aa_operator", "aa_customer", "aa_valet", "aa_fitness", "aa_healthclub",
    "aa_bar", "aa_medical", "aa_restaurant", "aa_airline", "aa_bus", "aa_shuttle", "aa_golf", "aa_tour",
    "aa_businesscenter", "aa_store", "aa_massage", "aa_luggage", "aa_concierge", "aa_bell_captain", "aa_voicemail",
    "aa_checkout", "aa_intcall", "aa_emergency", "aa_wakeup", "aa_toroom", "aa_other_inquiries",
    "aa_accounts_payable", "aa_accounts_receivables", "aa_bistro_division", "aa_branch_manager", "aa_equipment",
    "aa_food_service_manager", "aa_not_existing_customer", "aa_office_closed", "aa_place_order",
    "aa_please_note_options", "aa_receiving", "aa_receptionist", "aa_service_call", "aa_shipping",
    "aa_tech_support", "aa_warehouse", "aa_shipping_receiving", "aa_business_operation", "aa_business_dev",
    "aa_procurement2", "aa_std_practices", "aa_hr", "aa_president_office", "aa_national_account",
    "aa_ap_national_account", "aa_for_english", "aa_continue_english", "aa_for_french", "aa_setup_new_account",
    "aa_sales_division", "aa_retail_division", "aa_holiday", "aa_office_hours", "aa_welcome_1", "aa_welcome_2",
    "aa_welcome_3", "aa_welcome_4", "aa_welcome_5", "aa_coffee_operation", "aa_business_dev_national_account",
    "aa_talent_dev", "aa_hr_inquiries", "aa_national_account_billing", "aa_for_previous_menu",
    "aa_welcome_voicemail", "aa_national_procurement", "aa_more_info", "aa_other_sales_inquiries",
    "aa_payroll_benefit", "mb_to_move2", "mb_enter_choice2", "mb_saved2", "mb_to_mark_urgent", "mb_to_mark_private",
};

// Holds full paths, so one prompt name counts separately for each language. As a local static the
// set is built at its first use and does not depend on the order in which globals are initialised.
std::set<str>& available_prompts() {
    static std::set<str> prompts;
    return prompts;
}

// Empty for a language that could name another folder ("../x", "a/b").
str prompt_path(const str& language, const str& name) {
    // The empty path is the refusal that both callers test for before they use the set.
    if (!prompt_language_valid(language)) return str();
    return format_text("audio_%s/%s.wav", {format_arg_str(language), format_arg_str(name)});
}

}  // namespace

// Existence and ownership are settled before the first output is written, which lets
// domain_music_on_hold try one row after another with the same variables. An empty domain cell
// marks a system row, open to every tenant.
bool moh_row_source(int row, int tenant, str& source, str& seek, int& volume) {
    if (row <= 0 || !mohs::rows.exists(row)) return false;
    str owner = mohs::rows.get(row, mohs::domain);
    if (!owner.empty() && owner.to_int() != tenant) return false;
    source = moh_source_text(mohs::rows.get(row, mohs::type), mohs::rows.get(row, mohs::file));
    seek = mohs::rows.get(row, mohs::seek);
    str v = mohs::rows.get(row, mohs::volume);
    // An empty cell leaves the caller's volume alone instead of turning it into 0.
    if (!v.empty()) volume = v.to_int();
    return true;
}

// Tries up to two rows: the one the tenant chose, then a fallback. A tenant 5 whose moh cell names
// a row of tenant 7 is refused that row and gets the first row with domain "5", or failing that
// the first with an empty domain.
void domain_music_on_hold(int tenant, str& source, str& seek, int& volume, int& row) {
    int m = domains::rows.get(tenant, domains::moh).to_int();
    if (!moh_row_source(m, tenant, source, seek, volume)) {
        // The fallbacks are the tenant's own rows and the system's, which the
        // ownership test always lets through.
        m = mohs::rows.find(mohs::domain, str(tenant));
        // The empty text finds the rows whose domain cell is empty, the system's own.
        if (m == 0) m = mohs::rows.find(mohs::domain, str());
        if (m == 0 || !moh_row_source(m, tenant, source, seek, volume)) {
            // Only source is set here; seek, volume and row keep what the caller put in them.
            source = str("moh.wav");
            return;
        }
    }
    row = m;
}

// A name with something after its first slash is taken as a path already: "audio_moh/moh.wav"
// stays as it is, while "moh.wav" becomes "audio_moh/moh.wav".
str moh_file_path(const str& file) {
    if (!file.field(1, '/').empty()) return file;
    return music_folder + file;
}

bool moh_system_music(const str& file) {
    if (file.empty()) return false;
    str bare = music_folder_name(file);
    // The shipped names are tested first, so they count as the system's even when no row names
    // them.
    if (!bare.empty())
        for (const char* name : shipped_music)
            if (bare == name) return true;
    for (int row : rows_naming(file))
        if (mohs::rows.get(row, mohs::domain).empty()) return true;
    return false;
}

bool moh_file_named_by_tenant(const str& file, int tenant) {
    // A system row's empty domain reads as 0, so without the test on tenant a call with 0 would
    // match the system's rows.
    if (file.empty() || tenant <= 0) return false;
    for (int row : rows_naming(file))
        if (mohs::rows.get(row, mohs::domain).to_int() == tenant) return true;
    return false;
}

bool moh_file_named_by_other_tenant(const str& file, int tenant) {
    if (file.empty()) return false;
    for (int row : rows_naming(file)) {
        int owner = mohs::rows.get(row, mohs::domain).to_int();
        // Owner 0 is a system row and is passed over.
        if (owner > 0 && owner != tenant) return true;
    }
    return false;
}

str moh_source_text(const str& type, const str& file) {
    if (type == "wavein") return type;
    if (type == "rtp") return format_text("rtp:%s", {format_arg_str(file)});
    return format_text("%s:%s", {format_arg_str(type), format_arg_str(file)});
}

bool prompt_language_valid(const str& language) {
    if (language.empty()) return false;
    for (int i = 0; i < language.length(); i++) {
        int c = language.at(i);
        // Neither a dot nor a slash gets through, so "audio_" followed by the language stays a
        // single folder name.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void prompt_register_if_present(const str& name, const str& language) {
    str path = prompt_path(language, name);
    if (path.empty()) return;
    // The content is loaded just to see that there is some; a missing or empty file is not
    // registered.
    if (!load_file(path, true).empty()) available_prompts().insert(path);
}

void prompt_scan_language(const str& language) {
    if (!prompt_language_valid(language)) return;
    for (const char* name : optional_prompts) prompt_register_if_present(str(name), language);
}

void prompt_scan_installed_languages() {
    std::vector<dir_entry> entries;
    list_directory(entries, str("."));
    // The 6 is the length of "audio_": "audio_en" is scanned as "en". The music folder fits the
    // pattern as well and adds nothing unless it holds files with the optional prompts' names. A
    // folder called just "audio_" gives an empty language, which the scan refuses.
    for (const dir_entry& e : entries)
        if (e.is_directory && e.name.starts_with("audio_")) prompt_scan_language(e.name.substr(6));
}

// Must build the same path as the registration did, since the set compares whole texts:
// "$a/mb_to_move2.wav" with language "en" becomes "mb_to_move2" and then
// "audio_en/mb_to_move2.wav". A reference without a slash is taken as the name itself.
bool prompt_available(const str& reference, const str& language) {
    int slash = reference.find('/');
    str name = slash < 0 ? reference : reference.substr(slash + 1);
    int dot = name.find('.');
    if (dot >= 0) name = name.left(dot);
    str path = prompt_path(language, name);
    return !path.empty() && available_prompts().count(path) > 0;
}

void prompt_registry_clear() { available_prompts().clear(); }

bool recording_access_own_enabled() { return setting_value(setting_rec_access_own) != "false"; }
