// Windows of our Win32 layer: the handle table, the message entry point and the
// multi-line edit control that the host gives the plug-in for its output.
#include "platform/window_internal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace {

std::mutex g_windows_lock;
std::set<HWND__*>& windows() {
    // Never destroyed: a module unloading at exit may still write to a window it was given.
    static std::set<HWND__*>* const all = new std::set<HWND__*>;
    return *all;
}

class EditControl : public HWND__ {
public:
    explicit EditControl(bool retain) : HWND__(Edit), retain_(retain) {}

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) override {
        switch (message) {
        case EM_SETSEL: set_selection(static_cast<int32_t>(wparam), static_cast<int32_t>(lparam)); return 0;
        case EM_REPLACESEL: replace_selection(reinterpret_cast<const char*>(lparam)); return 0;
        default: return 0;
        }
    }

    int text_length() const override { return static_cast<int>(length_); }

    const std::string& text() const { return text_; }
    trawlex_host::TextSink sink = nullptr;
    void* sink_context = nullptr;

private:
    // EM_SETSEL: a start of -1 removes the selection; an end of -1 (or past the
    // text) means the end of the text; the two may come in either order.
    void set_selection(int32_t start, int32_t end) {
        if (start == -1) {
            sel_start_ = sel_end_ = caret_;
            return;
        }
        size_t s = static_cast<size_t>(std::max<int32_t>(start, 0));
        size_t e = end < 0 ? length_ : static_cast<size_t>(end);
        s = std::min(s, length_);
        e = std::min(e, length_);
        if (s > e) std::swap(s, e);
        sel_start_ = s;
        sel_end_ = e;
        caret_ = e;
    }

    void replace_selection(const char* inserted) {
        if (inserted == nullptr) return;
        const size_t n = std::strlen(inserted);
        if (retain_) {
            text_.replace(sel_start_, sel_end_ - sel_start_, inserted, n);
            length_ = text_.size();
        } else {
            length_ = length_ - (sel_end_ - sel_start_) + n;
        }
        caret_ = sel_start_ + n;
        sel_start_ = sel_end_ = caret_;
        if (sink != nullptr && n > 0) sink(sink_context, inserted, n);
    }

    bool retain_;
    std::string text_;
    size_t length_ = 0;
    size_t sel_start_ = 0, sel_end_ = 0, caret_ = 0;
};

}  // namespace

namespace trawlex_layer {

void register_window(HWND__* window) {
    std::lock_guard<std::mutex> hold(g_windows_lock);
    windows().insert(window);
}

void unregister_window(HWND__* window) {
    std::lock_guard<std::mutex> hold(g_windows_lock);
    windows().erase(window);
}

bool live(HWND window) {
    std::lock_guard<std::mutex> hold(g_windows_lock);
    return window != nullptr && windows().count(window) != 0;
}

bool owner_of(HWND window, std::thread::id* owner) {
    std::lock_guard<std::mutex> hold(g_windows_lock);
    if (window == nullptr || windows().count(window) == 0) return false;
    *owner = window->owner;
    return true;
}

LRESULT dispatch(HWND__* window, UINT message, WPARAM wparam, LPARAM lparam) {
    ++window->dispatch_depth;
    const LRESULT result = window->handle(message, wparam, lparam);
    if (--window->dispatch_depth == 0 && window->destroyed) delete window;
    return result;
}

void release(HWND__* window) {
    unregister_window(window);
    window->destroyed = true;
    if (window->dispatch_depth == 0) delete window;
}

}  // namespace trawlex_layer

int GetWindowTextLengthA(HWND window) {
    return static_cast<int>(trawlex_layer::on_owner_thread(
        window, [window]() -> LRESULT { return window->text_length(); }));
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // One pointer captured keeps the call inside std::function's own storage:
    // the plug-in sends two messages for every text it writes.
    struct Message {
        HWND window;
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
    } m{window, message, wparam, lparam};
    const Message* sent = &m;
    return trawlex_layer::on_owner_thread(
        window, [sent]() -> LRESULT { return trawlex_layer::dispatch(sent->window, sent->message, sent->wparam, sent->lparam); });
}

namespace trawlex_host {

HWND__* create_edit_control(bool retain_text) {
    auto* control = new EditControl(retain_text);
    trawlex_layer::register_window(control);
    return control;
}

void destroy_window(HWND__* window) {
    if (!trawlex_layer::live(window)) return;
    if (window->kind != HWND__::Edit) {
        DestroyWindow(window);
        return;
    }
    trawlex_layer::release(window);
}

void set_edit_observer(HWND__* window, TextSink sink, void* context) {
    if (!trawlex_layer::live(window) || window->kind != HWND__::Edit) return;
    auto* edit = static_cast<EditControl*>(window);
    edit->sink = sink;
    edit->sink_context = context;
}

const char* edit_text(HWND__* window, size_t* length) {
    if (!trawlex_layer::live(window) || window->kind != HWND__::Edit) {
        if (length != nullptr) *length = 0;
        return "";
    }
    auto* edit = static_cast<EditControl*>(window);
    if (length != nullptr) *length = edit->text().size();
    return edit->text().c_str();
}

}  // namespace trawlex_host
