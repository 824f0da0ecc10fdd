#include "support/workspace.h"

#include "support/mutex.h"

#include <atomic>
#include <new>

namespace {

// Every workspace made, freed at unload.
class Workspaces {
public:
    Workspaces() = default;
    Workspaces(const Workspaces&) = delete;
    Workspaces& operator=(const Workspaces&) = delete;
    ~Workspaces() {
        while (m_all != nullptr) {
            Workspace* next = m_all->next;
            delete m_all;
            m_all = next;
        }
    }
    // A free workspace, now lent; null when none can be made.
    Workspace* lendAny() {
        cMutexHold hold(m_lock);
        for (Workspace* w = m_all; w != nullptr; w = w->next)
            if (!w->lent.exchange(true, std::memory_order_acquire)) return w;
        Workspace* w = new (std::nothrow) Workspace;
        if (w == nullptr) return nullptr;
        w->lent.store(true, std::memory_order_relaxed);
        w->next = m_all;
        m_all = w;
        return w;
    }

private:
    cMutex m_lock;
    Workspace* m_all = nullptr;
};

Workspaces& workspaces() {
    static Workspaces all;
    return all;
}

}  // namespace

Workspace::~Workspace() {
    while (chunkCount > 0) ::operator delete(chunks[--chunkCount]);
    while (messageChunkCount > 0) ::operator delete(messageChunks[--messageChunkCount]);
    while (nodes != nullptr) {
        void* next = *static_cast<void**>(nodes);
        ::operator delete(nodes);
        nodes = next;
    }
}

Workspace* lendFreeWorkspace() { return workspaces().lendAny(); }
