// The older pages' downloads for a signed-in session: audio of messages,
// recordings, prompts, music and the audio list, a stored certificate and
// the configuration archive. Each checks the session's rights to the row; a
// file name from a cell is read only when it stays below the root directory.
#pragma once

class http_request;
class str;
struct request_view;

// The session_download_stage provider: true when the page was answered; a
// refused, missing or unopened file leaves the request to the later stages.
bool session_download_page(http_request& connection, const request_view& view, const str& page);
