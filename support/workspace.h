// Spare memory lent to a thread for the length of one call into the module:
// the byte streams' spare chunks and list nodes, and the text the account
// writes during the call. The module owns every workspace and frees them at
// unload; a thread holds one only while it is inside a call, so a thread that
// exits leaves nothing behind and no thread-local object needs a destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Workspace {
    static constexpr uint32_t kMaxSpareChunks = 1024;  // full-size chunks: 1 MiB
    static constexpr uint32_t kMaxSpareNodes = 512;
    static constexpr size_t kNodeSize = 3 * sizeof(void*);

    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace();

    void* chunks[kMaxSpareChunks];
    uint32_t chunkCount = 0;
    void* nodes = nullptr;  // spare node blocks, linked through their first word
    uint32_t nodeCount = 0;
    std::string text;  // the account's text of this call, not yet output
    bool textOpen = false;     // text ends in the middle of a piece still being written
    bool textDropped = false;  // that piece began with no output to take it: it is left out whole
    static constexpr size_t kKeptText = 1u << 20;  // text room a workspace keeps between calls
    uint64_t subject[2] = {0, 0};  // what the call is about (a packet's direction)
    Workspace* next = nullptr;     // in the module's pool
};

// The calling thread's workspace; null outside a call.
inline thread_local Workspace* t_workspace = nullptr;

// Lends the thread a workspace from the module's pool for its lifetime, unless
// the thread already holds one (a nested call), and takes it back.
class WorkspaceLease {
public:
    WorkspaceLease();
    ~WorkspaceLease();
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;
    // Null only when no workspace could be allocated.
    Workspace* workspace() const { return t_workspace; }
    // False for a nested lease, which lends nothing of its own.
    bool outermost() const { return m_outermost; }

private:
    bool m_outermost;
};

// A spare node block of size bytes from the thread's workspace; null when
// there is none (or the size is not the pooled one).
inline void* takeSpareNode(size_t size) {
    Workspace* w = t_workspace;
    if (size != Workspace::kNodeSize || w == nullptr || w->nodes == nullptr) return nullptr;
    void* block = w->nodes;
    w->nodes = *static_cast<void**>(block);
    --w->nodeCount;
    return block;
}

// Keeps a spent node block for the next one; false when the caller must free it.
inline bool keepSpareNode(void* block, size_t size) {
    Workspace* w = t_workspace;
    if (size != Workspace::kNodeSize || w == nullptr || w->nodeCount >= Workspace::kMaxSpareNodes) return false;
    *static_cast<void**>(block) = w->nodes;
    w->nodes = block;
    ++w->nodeCount;
    return true;
}
