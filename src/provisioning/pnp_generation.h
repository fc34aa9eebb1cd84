// The bytes a phone receives for a plug-and-play file: a template expanded
// for the device, a stored picture (alone or in a tar archive), or a stored
// audio or binary file; beside it the diagnostic copies below "generated"
// (setting tftp_log) and the entry in the device's provisioning history.
#pragma once
#include "core/str.h"
#include "provisioning/template_blocks.h"
#include <map>
#include <vector>

struct pnp_definition;
using request_parameters = std::map<str, str>;

// Content copies below "generated" stop at this size.
constexpr int pnp_generated_copy_most = 262143;
// A history.txt longer than this gets no more lines.
constexpr int pnp_generated_history_most = 16383;

// The content for the device (empty when nothing can be produced); sets
// "content-type" and "post-process" in the parameters.
str pnp_generate_file(int tenant, int account, const std::vector<int>& accounts, const str& definition_name,
                      request_parameters& parameters);
// A tar archive with the stored picture as its one member; empty (and
// "content-type" untouched) when no picture is stored.
str provisioning_image_tar(int tenant, int account, const str& member, const pnp_definition& definition,
                           request_parameters& parameters);
// The template expanded for the accounts, the request parameters logged
// first with their secrets masked.
str pnp_filter_configuration(int tenant, const str& text, const str& definition_name, const str& encoding,
                             const std::vector<int>& accounts, request_parameters& parameters, int loop_offset,
                             secret_positions& secrets);
// Every recorded range replaced by as many '*'; the length stays. A range
// reaching past the end is cut at the end.
str mask_secret_ranges(const str& text, const secret_positions& secrets);
