// The expansion of a provisioning template, a vendor's configuration file
// with placeholders in braces, into the file one device downloads: the output
// switch of conditional sections, loops over the device's accounts and its
// address book, account selection, the device's own credentials, values
// escaped for the file's format with the places of secrets recorded, and the
// vendor's post-processing at the end. Values are written once and never
// scanned again: a value that holds braces stays text.
#pragma once
#include "core/str.h"
#include "provisioning/template_blocks.h"
#include <map>
#include <vector>

using request_parameters = std::map<str, str>;

// Nested expansions (vendor parameters, file hashes, loop bodies) go this
// deep at most; deeper ones are logged and give the empty text, so that a
// parameter naming itself ends.
constexpr int template_nesting_most = 8;

// The generated text. When it is empty and the parameter "challenge" is
// "true", the device must present its credentials first.
str expand_provisioning_template(int tenant, const str& text, const str& file_name, const str& encoding,
                                 const std::vector<int>& accounts, request_parameters& parameters, int loop_offset,
                                 secret_positions& secrets);

// One value placeholder of the expansion: the value and how it reaches the
// output.
enum class template_output { none, encoded, secret, raw };
struct template_value {
    template_output output = template_output::none;
    str text;
};
// What the expansion knows when it asks a value placeholder.
struct template_context {
    int tenant = 0;          // the expansion's tenant
    int account = 0;         // the current account (0: none)
    const str* file_name = nullptr;
    const str* encoding = nullptr;
    const std::vector<int>* accounts = nullptr;
    request_parameters* parameters = nullptr;
    int loop_offset = 0;
    bool address_book = false;   // the account is a row of the address book
    // A nested expansion for the vendor parameter placeholder: its text and
    // secret positions (relative to its own start).
    str (*expand_nested)(const template_context& context, int tenant, const str& text, secret_positions& secrets) =
        nullptr;
};
// The value placeholders of the device, network, account and tenant values;
// false for a name that is none of them (an unknown tag).
bool template_placeholder_value(const template_context& context, const str& name, const std::vector<str>& arguments,
                                template_value& out, secret_positions& nested_secrets);
// Whether the (lower-case) name is one of the value placeholders.
bool template_placeholder_known(const str& name);
