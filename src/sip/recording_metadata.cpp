/*
 * Turns the recording record into one XML document by string building. Each element's children are
 * collected first and then wrapped in their parent, and the finished parts are appended to a
 * single body that goes inside the recording element. Optional values that are empty leave their
 * element out. Identifiers are written as they stand, without a check that a referenced session,
 * stream or participant exists in the record.
 */
#include "sip/recording_metadata.h"
#include "core/format.h"

namespace {

// Appends to the caller's text and may add nothing, one line or both, since an association that
// has not ended has no disassociate time. The indentation fits a child two levels below the root.
void times(str& out, const str& associate, const str& disassociate) {
    if (!associate.empty())
        out += format_text("    <associate-time>%m</associate-time>\n", {format_arg_str(associate)});
    if (!disassociate.empty())
        out += format_text("    <disassociate-time>%m</disassociate-time>\n", {format_arg_str(disassociate)});
}

}  // namespace

// Single values are inserted with %m and XML already built here with %s; a new element has to keep
// to that split. The session element is written even when its id is empty, so callers ask
// present() first.
str recording_metadata::to_xml() const {
    str body;
    if (!start_time.empty()) body += format_text("  <start-time>%m</start-time>\n", {format_arg_str(start_time)});
    if (!end_time.empty()) body += format_text("  <end-time>%m</end-time>\n", {format_arg_str(end_time)});
    for (const metadata_group& g : groups) {
        // A group without times still gets its element, with only a line break between the tags.
        str children;
        times(children, g.associate_time, g.disassociate_time);
        body += format_text("  <group group_id=\"%m\">\n%s  </group>\n", {format_arg_str(g.group_id), format_arg_str(children)});
    }
    str children;
    // One element per entry, in the order of the vector; repeated ids or reasons are not merged.
    for (const str& id : session.sip_session_ids)
        children += format_text("    <sipSessionID>%m</sipSessionID>\n", {format_arg_str(id)});
    for (const str& reason : session.reasons) children += format_text("    <reason>%m</reason>\n", {format_arg_str(reason)});
    if (!session.group_ref.empty())
        children += format_text("    <group-ref>%m</group-ref>\n", {format_arg_str(session.group_ref)});
    if (!session.start_time.empty())
        children += format_text("    <start-time>%m</start-time>\n", {format_arg_str(session.start_time)});
    if (!session.stop_time.empty())
        children += format_text("    <stop-time>%m</stop-time>\n", {format_arg_str(session.stop_time)});
    body += format_text("  <session session_id=\"%m\">\n%s  </session>\n",
                        {format_arg_str(session.session_id), format_arg_str(children)});
    for (const metadata_participant& p : participants) {
        str names;
        // The pair ("sip:100@pbx", "Ann") becomes a nameID whose aor attribute is "sip:100@pbx"
        // and whose inner name is "Ann". An empty name still yields an empty name element.
        for (const auto& [aor, name] : p.name_ids)
            names += format_text("    <nameID aor=\"%m\"><name>%m</name></nameID>\n", {format_arg_str(aor), format_arg_str(name)});
        body += format_text("  <participant participant_id=\"%m\">\n%s  </participant>\n",
                            {format_arg_str(p.participant_id), format_arg_str(names)});
    }
    for (const metadata_stream& s : streams) {
        // The label is the stream's only child, so a stream without one has an empty body but
        // keeps both ids.
        str label = s.label.empty() ? str() : format_text("    <label>%m</label>\n", {format_arg_str(s.label)});
        body += format_text("  <stream stream_id=\"%m\" session_id=\"%m\">\n%s  </stream>\n",
                            {format_arg_str(s.stream_id), format_arg_str(s.session_id), format_arg_str(label)});
    }
    for (const metadata_session_recording_assoc& a : session_recording_assocs) {
        str inner;
        times(inner, a.associate_time, a.disassociate_time);
        body += format_text("  <sessionrecordingassoc session_id=\"%m\">\n%s  </sessionrecordingassoc>\n",
                            {format_arg_str(a.session_id), format_arg_str(inner)});
    }
    for (const metadata_participant_session_assoc& a : participant_session_assocs) {
        str inner;
        times(inner, a.associate_time, a.disassociate_time);
        body += format_text("  <participantsessionassoc participant_id=\"%m\" session_id=\"%m\">\n%s  </participantsessionassoc>\n",
                            {format_arg_str(a.participant_id), format_arg_str(a.session_id), format_arg_str(inner)});
    }
    for (const metadata_participant_stream_assoc& a : participant_stream_assocs) {
        str inner;
        // All sends come before all recvs, whatever order they were added in.
        for (const str& x : a.sends) inner += format_text("    <send>%m</send>\n", {format_arg_str(x)});
        for (const str& x : a.recvs) inner += format_text("    <recv>%m</recv>\n", {format_arg_str(x)});
        body += format_text("  <participantstreamassoc participant_id=\"%m\">\n%s  </participantstreamassoc>\n",
                            {format_arg_str(a.participant_id), format_arg_str(inner)});
    }
    // The data mode is fixed at "complete", which tells the recording server that this is the
    // whole state and not an update to an earlier document; the record must therefore be full at
    // each call. No line break follows the closing tag.
    return format_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<recording xmlns=\"urn:ietf:params:xml:ns:recording:1\">\n"
                       "  <datamode>complete</datamode>\n%s</recording>",
                       {format_arg_str(body)});
}

// Assigning a fresh record also resets fields added later, and present() is false afterwards.
void recording_metadata::clear() { *this = recording_metadata(); }
