/*
 * Works out the name and number shown for a call from the call's stored texts and a mode word.
 * caller_presentation() is a chain of early returns: a known mode gives its own result, and a mode
 * that matches none of them is taken as a template and run through expand_presentation_template().
 * The withheld flag is read first, and the modes that build a new display hand a withheld caller
 * to hidden().
 */
#include "features/group/caller_presentation.h"
#include "calls/caller_screening.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "core/format.h"
#include "core/str.h"
#include "sip/address_texts.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/timezone.h"
#include "calls/call_records.h"

namespace {

str cell(int call, cobj_field column) { return cobjs.get(call, column); }

name_addr with_book_name(int tenant, int account, const str& text) {
    return caller_with_address_book_name(tenant, account, name_addr::from_text(text));
}

str joined(const str& first, const str& second) {
    // "Sales" and "Ann" give "Sales (Ann)".
    return format_text("%s (%s)", {format_arg_str(first), format_arg_str(second)});
}

// A withheld caller: nothing of the caller's own stays.
name_addr hidden(name_addr a, const str& display) {
    a.uri.set_user(str("anonymous"));
    a.set_display_name(display);
    return a;
}

int calling_extension(int call) {
    // The account of the primary leg counts when its users row has the type "extensions";
    // otherwise the result is 0, which the caller reads as no calling extension.
    int leg = cobjs.get(call, cobj_col::primary_leg);
    int ext = legs.get(leg, leg_col::account);
    return users::rows.get(ext, users::type) == "extensions" ? ext : 0;
}

str local_number(int tenant, const str& user) {
    return phone_number_forms::domain_local_number(tenant, user);
}

}  // namespace

str expand_presentation_template(const str& pattern, const std::map<char, str>& letters) {
    str out;
    str rest = pattern;
    // With g as "Sales", "$g: $$5 $x" becomes "Sales: $5 ": $g is replaced, $$ leaves one dollar,
    // and $x is dropped because the map has no x.
    while (true) {
        int dollar = rest.find('$');
        if (dollar < 0) {
            out += rest;
            return out;
        }
        out += rest.substr(0, dollar);
        if (dollar + 1 < rest.length()) {
            char c = char(rest.at(dollar + 1));
            if (c == '$') {
                out += "$";
            } else {
                auto it = letters.find(c);
                if (it != letters.end()) out += it->second;
            }
        }
        // Continues behind the letter, so an inserted text that itself holds a "$" is not expanded
        // again. A lone "$" at the end leaves an empty rest, which ends the loop on the next pass.
        rest = dollar + 2 <= rest.length() ? rest.substr(dollar + 2) : str();
    }
}

name_addr caller_presentation(int tenant, int call, int account, const str& name, const str& mode) {
    // Must be read before the next line, which empties the cell for some modes; the branches below
    // rely on this copy.
    bool withheld = cell(call, cobj_col::anonymous) == "true";
    if (!(mode.empty() || mode == "original" || mode == "id")) cobjs.set(call, cobj_col::anonymous, str());
    if (mode == "original") return with_book_name(tenant, account, cell(call, cobj_col::original_from));
    name_addr base = with_book_name(tenant, account, cell(call, cobj_col::from));
    if (mode.empty() || mode == "id") return base;
    if (mode == "display") {
        if (withheld) return hidden(base, name);
        base.set_display_name(joined(name, base.display_name));
        return base;
    }
    if (mode == "name" || mode == "number") {
        name_addr a = name_addr::from_text(cell(call, cobj_col::from));
        if (withheld) return hidden(a, name);
        str local = local_number(tenant, a.uri.get_user());
        a.uri.set_user(local);
        if (mode == "name") {
            a.set_display_name(name);
            return a;
        }
        // Without a local number the name stands alone instead of getting empty brackets.
        a.set_display_name(local.empty() ? name : joined(name, local));
        return name_addr::from_text(a.to_text());
    }
    str cmc = cell(call, cobj_col::client_matter_code);
    if (mode == "cmc1") {
        if (withheld) return hidden(base, cmc);
        if (!cmc.empty()) base.set_display_name(joined(base.display_name, cmc));
        return base;
    }
    if (mode == "cmc2") {
        if (withheld) {
            name_addr a = hidden(base, cmc);
            // Has to follow hidden(), which sets the user to "anonymous" and would overwrite the
            // code.
            if (!cmc.empty()) a.uri.set_user(cmc);
            return a;
        }
        if (cmc.empty()) return base;
        // The user goes into the display name before the code replaces it: user 201 with code 4711
        // shows "201 (4711)" and carries 4711 as its number.
        base.set_display_name(joined(base.uri.get_user(), cmc));
        base.uri.set_user(cmc);
        return base;
    }
    if (mode == "position" || mode == "department" || mode == "building" || mode == "room" || mode == "account") {
        name_addr from = name_addr::from_text(cell(call, cobj_col::from));
        if (withheld) return hidden(from, str());
        int ext = calling_extension(call);
        if (!ext) return base;
        // For department, building and room the mode word is also the column name in the users
        // table.
        str text = mode == "account"    ? account_name(ext)
                   : mode == "position" ? account_setting(ext, extensions::position)
                                        : users::rows.get(ext, column_named(users::rows, mode));
        if (text.empty()) return base;
        from.set_display_name(text);
        return from;
    }
    if (mode == "anonymous") {
        str word = dict_translate.provided()
                       ? dict_translate(str("usr_core_files.htm"), str("anonymous"), domain_web_language(tenant))
                       : str("anonymous");
        return hidden(base, word);
    }
    std::map<char, str> letters;
    letters['f'] = withheld ? str() : base.uri.get_user();
    letters['t'] = with_book_name(tenant, account, cell(call, cobj_col::to)).uri.get_user();
    letters['F'] = withheld ? str() : with_book_name(tenant, account, cell(call, cobj_col::original_from)).uri.get_user();
    letters['T'] = with_book_name(tenant, account, cell(call, cobj_col::original_to)).uri.get_user();
    letters['g'] = name;
    letters['c'] = cmc;
    int leg = cobjs.get(call, cobj_col::primary_leg);
    str trunk = legs.get(leg, leg_col::trunk);
    letters['r'] = trunk.empty() ? str() : trunks::rows.get(trunk.to_int(), trunks::name);
    // A letter without text can leave empty brackets behind: "$g ($c)" with no code expands to
    // "Sales ()" and ends up as "Sales".
    str display = expand_presentation_template(mode, letters).replace_all(str("()"), str()).trim(str(" \t\r\n"));
    if (withheld) return hidden(base, display);
    base.set_display_name(display);
    return base;
}
