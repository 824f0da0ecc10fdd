#include "support/workspace.h"

#include "support/mutex.h"

#include <atomic>
#include <new>

namespace {

// Every workspace made. The workspaces themselves stay as long as the
// process (a thread may still name its last one); what they hold is freed
// at unload.
class Workspaces {
public:
    Workspaces() = default;
    Workspaces(const Workspaces&) = delete;
    Workspaces& operator=(const Workspaces&) = delete;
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

    void releaseIdle() {
        cMutexHold hold(m_lock);
        for (Workspace* w = m_all; w != nullptr; w = w->next) {
            if (w->lent.exchange(true, std::memory_order_acquire)) continue;
            w->releaseSpare();
            w->lent.store(false, std::memory_order_release);
        }
    }

private:
    cMutex m_lock;
    Workspace* m_all = nullptr;
};

Workspaces& workspaces() {
    static Workspaces* const all = new Workspaces;
    return *all;
}

}  // namespace

Workspace::~Workspace() { releaseSpare(); }

void Workspace::releaseSpare() {
    std::string().swap(text);
    std::string().swap(scratch);
    while (chunkCount > 0) ::operator delete(chunks[--chunkCount]);
    while (messageChunkCount > 0) ::operator delete(messageChunks[--messageChunkCount]);
    while (nodes != nullptr) {
        void* next = *static_cast<void**>(nodes);
        ::operator delete(nodes);
        nodes = next;
    }
}

Workspace* lendFreeWorkspace() { return workspaces().lendAny(); }

void releaseIdleWorkspaces() { workspaces().releaseIdle(); }
