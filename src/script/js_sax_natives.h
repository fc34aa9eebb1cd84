// system.saxWrite: an event-driven XML parser fed chunk by chunk, whose whole
// state lives in a script object passed in and handed back, so a document can
// arrive across several calls. Malformed input is absorbed, never an error.
#pragma once
#include <string>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

struct sax_parser_state {
    int state = 0;
    std::string textNode, sgmlDecl, tagName, procInstName, procInstBody, cdata, comment, doctype, attribName,
        attribValue, entity;
    int returnState = 0;
    int entityState = 0;
    bool sawRoot = false;
    bool closedRoot = false;
    int q = 0;
    std::vector<std::string> tags;

    void load(duk_context* ctx, int index);
    void store(duk_context* ctx) const;
};

// One event: its name and up to two values.
using sax_event_fn = void (*)(void* udata, const char* name, const std::string* const* args, int count);

// Runs the bytes through the state machine, reporting each event.
void sax_parse(sax_parser_state& s, const char* data, size_t n, sax_event_fn emit, void* udata);

duk_ret_t js_sax_write(duk_context* ctx);
