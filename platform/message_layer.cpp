// Message queues of our Win32 layer: one per thread, holding the calls other
// threads send to its windows and the messages posted to it. GetMessageA and
// PeekMessageA take them, DispatchMessageA hands a message to its window.
#include "platform/window_internal.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace {

struct SentCall {
    const std::function<LRESULT()>* work;
    LRESULT result = 0;
    bool done = false;
};

struct ThreadQueue {
    std::deque<MSG> posted;
    std::deque<SentCall*> sent;
    bool quit = false;
    int quit_code = 0;
};

// One lock and one signal for all queues: waits are rare and short.
std::mutex g_queue_lock;
std::condition_variable g_queue_signal;

std::map<std::thread::id, ThreadQueue*>& queues() {
    static auto* all = new std::map<std::thread::id, ThreadQueue*>;
    return *all;
}


// A thread's queue exists from its first use until the thread ends. Then, as
// on Windows, the thread's windows are destroyed, and calls still waiting for
// it are answered with 0 so that no sender waits forever.
struct QueueOwner {
    QueueOwner() {
        std::lock_guard<std::mutex> hold(g_queue_lock);
        queues()[std::this_thread::get_id()] = &queue;
    }
    ~QueueOwner() {
        trawlex_layer::destroy_thread_windows();
        std::lock_guard<std::mutex> hold(g_queue_lock);
        for (SentCall* call : queue.sent) call->done = true;
        queue.sent.clear();
        queues().erase(std::this_thread::get_id());
        g_queue_signal.notify_all();
    }
    ThreadQueue queue;
};

// Must be called without g_queue_lock held.
ThreadQueue& own_queue() {
    thread_local QueueOwner owner;
    return owner.queue;
}

// Runs one call sent to this thread, if any; the lock is released meanwhile.
bool serve_one_sent(ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
    if (queue.sent.empty()) return false;
    SentCall* call = queue.sent.front();
    queue.sent.pop_front();
    lock.unlock();
    const LRESULT result = (*call->work)();
    lock.lock();
    call->result = result;
    call->done = true;
    g_queue_signal.notify_all();
    return true;
}

bool message_matches(const MSG& msg, HWND filter, UINT first, UINT last) {
    if ((first != 0 || last != 0) && (msg.message < first || msg.message > last)) return false;
    if (filter == nullptr) return true;
    return msg.hwnd == filter || trawlex_layer::control_parent(msg.hwnd) == filter;
}

// Takes sent calls, then looks for a posted message; what GetMessageA and
// PeekMessageA share. Returns false when nothing is there.
bool take_message(ThreadQueue& queue, std::unique_lock<std::mutex>& lock, MSG* msg, HWND filter, UINT first,
                  UINT last, bool remove) {
    while (serve_one_sent(queue, lock)) {
    }
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!message_matches(*it, filter, first, last)) continue;
        *msg = *it;
        if (remove) queue.posted.erase(it);
        return true;
    }
    if (queue.quit) {
        if (remove) queue.quit = false;
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(queue.quit_code);
        return true;
    }
    return false;
}

}  // namespace

namespace trawlex_layer {

void ensure_thread_queue() { own_queue(); }

LRESULT on_owner_thread(HWND window, const std::function<LRESULT()>& work) {
    std::thread::id owner;
    if (!owner_of(window, &owner)) return 0;
    if (owner == std::thread::id() || owner == std::this_thread::get_id()) return work();

    ThreadQueue& mine = own_queue();
    // The owner checks again on its thread, where the window cannot vanish mid-call.
    const std::function<LRESULT()> checked = [window, &work]() -> LRESULT { return live(window) ? work() : 0; };
    SentCall call;
    call.work = &checked;
    std::unique_lock<std::mutex> lock(g_queue_lock);
    auto target = queues().find(owner);
    if (target == queues().end()) return 0;
    target->second->sent.push_back(&call);
    g_queue_signal.notify_all();
    while (!call.done) {
        // Serving our own sent calls meanwhile keeps two threads that send to
        // each other from waiting on each other forever.
        if (serve_one_sent(mine, lock)) continue;
        g_queue_signal.wait(lock);
    }
    return call.result;
}

}  // namespace trawlex_layer

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    std::thread::id owner = std::this_thread::get_id();
    if (window != nullptr) {
        std::thread::id window_owner;
        if (!trawlex_layer::owner_of(window, &window_owner)) return FALSE;
        if (window_owner != std::thread::id()) owner = window_owner;
    }
    own_queue();
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    std::lock_guard<std::mutex> hold(g_queue_lock);
    auto target = queues().find(owner);
    if (target == queues().end()) return FALSE;
    target->second->posted.push_back(msg);
    g_queue_signal.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    ThreadQueue& queue = own_queue();
    std::lock_guard<std::mutex> hold(g_queue_lock);
    queue.quit = true;
    queue.quit_code = exitCode;
}

BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) return -1;
    ThreadQueue& queue = own_queue();
    std::unique_lock<std::mutex> lock(g_queue_lock);
    while (!take_message(queue, lock, msg, window, filterMin, filterMax, true)) g_queue_signal.wait(lock);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    if (msg == nullptr) return FALSE;
    ThreadQueue& queue = own_queue();
    std::unique_lock<std::mutex> lock(g_queue_lock);
    return take_message(queue, lock, msg, window, filterMin, filterMax, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// The layer has no keyboard of its own, so there are no characters to make.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    std::thread::id owner;
    if (!trawlex_layer::owner_of(msg->hwnd, &owner)) return 0;
    if (owner != std::thread::id() && owner != std::this_thread::get_id()) return 0;
    return trawlex_layer::dispatch(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}
