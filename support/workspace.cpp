#include "support/workspace.h"

#include "support/mutex.h"

#include <atomic>
#include <new>

namespace {

// The workspaces not lent at the moment. A few wait in slots that a thread
// takes or fills with one atomic exchange, so that a call usually passes no
// lock; the rest wait in a list behind a lock, most recently returned first.
class WorkspacePool {
public:
    WorkspacePool() = default;
    WorkspacePool(const WorkspacePool&) = delete;
    WorkspacePool& operator=(const WorkspacePool&) = delete;
    ~WorkspacePool() {
        for (std::atomic<Workspace*>& slot : m_slots) delete slot.exchange(nullptr);
        while (m_free != nullptr) {
            Workspace* next = m_free->next;
            delete m_free;
            m_free = next;
        }
    }
    Workspace* take() {
        for (std::atomic<Workspace*>& slot : m_slots) {
            if (slot.load(std::memory_order_relaxed) == nullptr) continue;
            if (Workspace* w = slot.exchange(nullptr, std::memory_order_acquire)) return w;
        }
        {
            cMutexHold hold(m_lock);
            if (Workspace* w = m_free) {
                m_free = w->next;
                return w;
            }
        }
        return new (std::nothrow) Workspace;
    }
    void give(Workspace* w) {
        for (std::atomic<Workspace*>& slot : m_slots) {
            Workspace* empty = nullptr;
            if (slot.load(std::memory_order_relaxed) == nullptr &&
                slot.compare_exchange_strong(empty, w, std::memory_order_release, std::memory_order_relaxed))
                return;
        }
        cMutexHold hold(m_lock);
        w->next = m_free;
        m_free = w;
    }

private:
    std::atomic<Workspace*> m_slots[8] = {};
    cMutex m_lock;
    Workspace* m_free = nullptr;
};

WorkspacePool& pool() {
    static WorkspacePool workspaces;
    return workspaces;
}

}  // namespace

Workspace::~Workspace() {
    while (chunkCount > 0) ::operator delete(chunks[--chunkCount]);
    while (nodes != nullptr) {
        void* next = *static_cast<void**>(nodes);
        ::operator delete(nodes);
        nodes = next;
    }
}

WorkspaceLease::WorkspaceLease() : m_outermost(t_workspace == nullptr) {
    if (m_outermost) t_workspace = pool().take();
    if (t_workspace == nullptr) m_outermost = false;
}

WorkspaceLease::~WorkspaceLease() {
    if (!m_outermost) return;
    Workspace* w = t_workspace;
    t_workspace = nullptr;
    if (w->text.capacity() > Workspace::kKeptText) std::string().swap(w->text);
    w->text.clear();
    w->textOpen = false;
    w->textDropped = false;
    w->subject[0] = w->subject[1] = 0;
    pool().give(w);
}
