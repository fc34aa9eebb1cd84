// The stored images (a tenant's logo, a user's picture, any other category in
// several resolutions) of the system, a tenant or one account, with the
// fallbacks account, tenant, system and, for the logo, the built-in file;
// every change also moves the web-content version token of its scope.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/system/image (0, 0), /rest/domain/<d>/image (d, 0),
// /rest/domain/<d>/account/<a>/image (d, a) and the image path below an
// unknown tenant (0, 0). Query: "category", "resolution", "ext" (another
// account's image, GET only). GET answers the image, 304, the built-in logo
// or 404; POST and PUT store the body, DELETE removes the scope's images of
// that category and resolution; both answer "true".
void rest_image(const rest_call& request, rest_reply& reply);

// The content type of an image by its first bytes: "image/png",
// "image/jpeg" or "image/svg+xml"; empty for anything else.
str image_content_type(const str& bytes);
