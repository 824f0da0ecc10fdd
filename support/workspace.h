// Spare memory lent to a thread for the length of one call into the module:
// the byte streams' spare chunks (of 1 KiB and of 64 KiB) and list nodes, the
// text the account writes during the call and a text being put together. The
// module owns every workspace and frees what they hold at unload; a thread
// holds one only while it is inside a call, so a thread that exits leaves
// nothing behind and no thread-local object needs a destructor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct Workspace {
    static constexpr uint32_t kMaxSpareChunks = 1024;  // full-size chunks: 1 MiB
    static constexpr uint32_t kMaxSpareMessageChunks = 16;  // message chunks of 64 KiB: 1 MiB
    static constexpr uint32_t kMaxSpareNodes = 512;
    static constexpr size_t kNodeSize = 3 * sizeof(void*);

    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace();
    // Frees the spare chunks and nodes and the texts' room.
    void releaseSpare();

    void* chunks[kMaxSpareChunks];
    uint32_t chunkCount = 0;
    void* messageChunks[kMaxSpareMessageChunks];
    uint32_t messageChunkCount = 0;
    void* nodes = nullptr;  // spare node blocks, linked through their first word
    uint32_t nodeCount = 0;
    std::string text;  // the account's text of this call, not yet output
    std::string scratch;  // a text being put together, kept for the next one
    bool scratchTaken = false;
    bool textOpen = false;     // text ends in the middle of a piece still being written
    bool textDropped = false;  // that piece began with no output to take it: it is left out whole
    static constexpr size_t kKeptText = 1u << 20;  // text room a workspace keeps between calls
    uint64_t subject[2] = {0, 0};  // what the call is about (a packet's direction)
    std::atomic<bool> lent{false};
    Workspace* next = nullptr;  // every workspace of the module, in one list
};

// The calling thread's workspace; null outside a call.
inline thread_local Workspace* t_workspace = nullptr;
// The workspace this thread had last; it may be lent to another meanwhile.
inline thread_local Workspace* t_lastWorkspace = nullptr;

// A free workspace of the module, or a new one, now lent; null when none can be made.
Workspace* lendFreeWorkspace();
// Frees what the workspaces not lent now hold (at unload).
void releaseIdleWorkspaces();

// Lends the thread a workspace of the module for its lifetime, unless the
// thread already holds one (a nested call), and takes it back. A thread gets
// the one it had last when that is free (one atomic exchange; giving it back
// is a plain store), otherwise any free one, otherwise a new one: there are
// never more than threads were inside the module at once.
class WorkspaceLease {
public:
    WorkspaceLease() : m_outermost(t_workspace == nullptr) {
        if (!m_outermost) return;
        Workspace* w = t_lastWorkspace;
        if (w == nullptr || w->lent.exchange(true, std::memory_order_acquire)) {
            w = lendFreeWorkspace();
            if (w == nullptr) {
                m_outermost = false;
                return;
            }
            t_lastWorkspace = w;
        }
        t_workspace = w;
    }
    ~WorkspaceLease() {
        if (!m_outermost) return;
        Workspace* w = t_workspace;
        t_workspace = nullptr;
        if (w->text.capacity() > Workspace::kKeptText) std::string().swap(w->text);
        if (w->scratch.capacity() > Workspace::kKeptText) std::string().swap(w->scratch);
        w->text.clear();
        w->textOpen = false;
        w->textDropped = false;
        w->lent.store(false, std::memory_order_release);
    }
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

// A string to put a text together in: the thread's workspace's, kept from
// one text to the next, unless there is none or it is taken already.
// Empty at the start, and given back empty.
class ScratchText {
public:
    ScratchText() : m_workspace(t_workspace), m_text(take(m_workspace) ? m_workspace->scratch : m_own) {}
    ~ScratchText() {
        m_text.clear();
        if (&m_text != &m_own) m_workspace->scratchTaken = false;
    }
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;
    std::string& text() { return m_text; }

private:
    static bool take(Workspace* w) {
        if (w == nullptr || w->scratchTaken) return false;
        w->scratchTaken = true;
        return true;
    }

    Workspace* m_workspace;
    std::string m_own;
    std::string& m_text;
};
