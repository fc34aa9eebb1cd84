#include "media/port_media_state.h"
#include "core/owned.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"
#include <cstddef>
#include <vector>

int64_t sip_packet_log_bytes = 0;

namespace {

// The states by port index, in blocks that never move: a state stays at its
// address while the table grows for a higher index, so a reference held
// across the making of another port still holds. A block is made when an
// index first reaches it and kept, as the call port table keeps its slots:
// making a port's state allocates nothing.
constexpr int block_shift = 6;
constexpr size_t block_slots = size_t(1) << block_shift;

struct slot {
    uint32_t generation = 0;     // of the port the state is for; 0 none
    port_media_state state;
};

struct block {
    slot slots[block_slots];
};

std::vector<owned<block>> blocks;
int held = 0;

slot* slot_at(int index) {
    if (index < 0) return nullptr;
    size_t b = size_t(index) >> block_shift;
    if (b >= blocks.size()) return nullptr;
    return &blocks[b]->slots[size_t(index) & (block_slots - 1)];
}

}  // namespace

port_media_state& media_state_of(const call_port& port) {
    slot* s = slot_at(port.index);
    if (s && s->generation == port.generation && port.generation != 0) return s->state;
    return media_state_make(port);
}

const port_media_state* media_state_find(const call_port& port) {
    const slot* s = slot_at(port.index);
    return s && s->generation == port.generation && port.generation != 0 ? &s->state : nullptr;
}

port_media_state& media_state_make(const call_port& port) {
    // A port outside the table (none has a negative index) still gets a
    // state of its own, shared by no port of the table.
    if (port.index < 0) {
        static port_media_state outside;
        outside = port_media_state();
        return outside;
    }
    size_t b = size_t(port.index) >> block_shift;
    while (blocks.size() <= b) blocks.emplace_back().make();
    slot& s = blocks[b]->slots[size_t(port.index) & (block_slots - 1)];
    if (s.generation == 0) held++;
    s.state = port_media_state();
    s.generation = port.generation;
    return s.state;
}

void media_state_drop(const call_port& port) {
    slot* s = slot_at(port.index);
    if (!s || s->generation != port.generation || s->generation == 0) return;
    s->state = port_media_state();
    s->generation = 0;
    held--;
}

int media_states_held() { return held; }
