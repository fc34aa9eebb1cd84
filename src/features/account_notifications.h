// The tenant's account-change subscribers (the URLs of its notification_url)
// hear of a changed extension or park orbit.
#pragma once

// Posts {"action":"user-state","type":...,"account":...,"domain":...} to each
// blank-separated URL of the tenant's notification_url; nothing for other
// account types or without a URL.
void post_account_notification(int account, int tenant);
