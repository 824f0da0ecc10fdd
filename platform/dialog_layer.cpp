// Dialogs of our Win32 layer: module handles and dialog resources, dialogs and
// their controls built from a resource, and the host's view of a dialog.
// Windows made here belong to the creating thread: work on them from another
// thread is handed to that thread's message loop (message_layer.cpp).
#include "platform/window_internal.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/auxv.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// ---- modules and their dialog resources ----

std::mutex g_resource_lock;
std::map<std::pair<HINSTANCE, int>, const DialogTemplate*>& resources() {
    // Never freed: modules unregister from their static destructors at exit.
    static auto* table = new std::map<std::pair<HINSTANCE, int>, const DialogTemplate*>;
    return *table;
}

const DialogTemplate* find_resource(HINSTANCE module, int id) {
    std::lock_guard<std::mutex> hold(g_resource_lock);
    auto it = resources().find({module, id});
    return it == resources().end() ? nullptr : it->second;
}

// ---- windows ----

class DialogWindow;

// What dialogs and controls share: text, style, rectangle and visibility.
class LayerWindow : public HWND__ {
public:
    LayerWindow(Kind k, const char* text, uint32_t style, int16_t x, int16_t y, int16_t cx, int16_t cy)
        : HWND__(k), text_(text != nullptr ? text : ""), style_(style), x_(x), y_(y), cx_(cx), cy_(cy) {
        owner = std::this_thread::get_id();
    }

    int text_length() const override { return static_cast<int>(text_.size()); }
    const std::string& text() const { return text_; }
    uint32_t style() const { return style_; }
    bool visible = false;

    void move(int x, int y) {
        x_ = static_cast<int16_t>(x);
        y_ = static_cast<int16_t>(y);
    }
    void resize(int cx, int cy) {
        cx_ = static_cast<int16_t>(cx);
        cy_ = static_cast<int16_t>(cy);
    }
    void rect(int* x, int* y, int* cx, int* cy) const {
        *x = x_;
        *y = y_;
        *cx = cx_;
        *cy = cy_;
    }

protected:
    // WM_GETTEXT, WM_GETTEXTLENGTH and WM_SETTEXT; false for other messages.
    bool text_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
        switch (message) {
        case WM_GETTEXT: {
            char* buffer = reinterpret_cast<char*>(lparam);
            if (buffer == nullptr || wparam == 0) {
                *result = 0;
                return true;
            }
            const size_t n = std::min<size_t>(text_.size(), wparam - 1);
            std::memcpy(buffer, text_.data(), n);
            buffer[n] = '\0';
            *result = static_cast<LRESULT>(n);
            return true;
        }
        case WM_GETTEXTLENGTH: *result = static_cast<LRESULT>(text_.size()); return true;
        case WM_SETTEXT: {
            const char* text = reinterpret_cast<const char*>(lparam);
            text_ = text != nullptr ? text : "";
            *result = TRUE;
            return true;
        }
        default: return false;
        }
    }

private:
    std::string text_;
    uint32_t style_;
    int16_t x_, y_, cx_, cy_;
};

class ControlWindow : public LayerWindow {
public:
    ControlWindow(DialogWindow* parent, const DialogItemTemplate& item)
        : LayerWindow(Control, item.text, item.style | WS_CHILD | WS_VISIBLE, item.x, item.y, item.cx, item.cy),
          parent_(parent),
          id_(item.id),
          button_(item.className != nullptr && strcasecmp(item.className, "Button") == 0) {
        visible = true;
    }

    int id() const { return id_; }
    DialogWindow* parent() const { return parent_; }
    UINT check() const { return check_; }
    bool enabled() const { return (style() & WS_DISABLED) == 0; }

    trawlex_host::ControlKind control_kind() const {
        using trawlex_host::ControlKind;
        if (!button_) return ControlKind::Static;
        switch (style() & BS_TYPEMASK) {
        case BS_PUSHBUTTON: return ControlKind::PushButton;
        case BS_DEFPUSHBUTTON: return ControlKind::DefaultPushButton;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX: return ControlKind::CheckBox;
        case BS_GROUPBOX: return ControlKind::GroupBox;
        default: return ControlKind::Other;
        }
    }

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    bool is_check_box() const { return control_kind() == trawlex_host::ControlKind::CheckBox; }

    DialogWindow* parent_;
    int id_;
    bool button_;
    UINT check_ = BST_UNCHECKED;
};

class DialogWindow : public LayerWindow {
public:
    DialogWindow(int resourceId, const DialogTemplate& t, DLGPROC proc)
        : LayerWindow(Dialog, t.caption, t.style, t.x, t.y, t.cx, t.cy), resource_id_(resourceId), proc_(proc) {
        for (size_t i = 0; i < t.itemCount; ++i) controls_.push_back(new ControlWindow(this, t.items[i]));
    }

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) override {
        const INT_PTR handled = proc_ != nullptr ? proc_(this, message, wparam, lparam) : FALSE;
        if (destroyed) return 0;
        // Other answers of a procedure would travel in DWLP_MSGRESULT, which
        // nothing here uses; they are 0.
        if (handled) return message == WM_INITDIALOG ? handled : 0;
        return default_handling(message, wparam, lparam);
    }

    ControlWindow* control(int id) const {
        for (ControlWindow* c : controls_)
            if (c->id() == id) return c;
        return nullptr;
    }
    const std::vector<ControlWindow*>& controls() const { return controls_; }
    int resource_id() const { return resource_id_; }
    bool topmost = false;
    bool destroying = false;

    // The control Enter presses: the default push button, else IDOK.
    int default_id() const {
        for (ControlWindow* c : controls_)
            if (c->control_kind() == trawlex_host::ControlKind::DefaultPushButton) return c->id();
        return IDOK;
    }

    void forget_control(ControlWindow* c) { controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end()); }
    std::vector<ControlWindow*> take_controls() { return std::move(controls_); }

private:
    // What the system's default dialog procedure does when ours declines.
    LRESULT default_handling(UINT message, WPARAM wparam, LPARAM lparam) {
        LRESULT result = 0;
        if (text_message(message, wparam, lparam, &result)) return result;
        switch (message) {
        case WM_CLOSE:
            // A dialog closes as if Cancel were pressed; the procedure decides.
            PostMessageA(this, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(static_cast<HWND>(control(IDCANCEL))));
            return 0;
        case WM_SYSCOMMAND:
            if ((wparam & 0xFFF0) == SC_CLOSE) SendMessageA(this, WM_CLOSE, 0, 0);
            return 0;
        default: return 0;
        }
    }

    int resource_id_;
    DLGPROC proc_;
    std::vector<ControlWindow*> controls_;
};

LRESULT ControlWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (text_message(message, wparam, lparam, &result)) return result;
    switch (message) {
    case BM_GETCHECK: return is_check_box() ? check_ : BST_UNCHECKED;
    case BM_SETCHECK:
        // A two-state box takes any non-zero state as ticked, as Windows clamps it.
        if (is_check_box()) check_ = wparam != BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED;
        return 0;
    case BM_CLICK: {
        const trawlex_host::ControlKind k = control_kind();
        if (!enabled() || k == trawlex_host::ControlKind::Static || k == trawlex_host::ControlKind::GroupBox) return 0;
        if ((style() & BS_TYPEMASK) == BS_AUTOCHECKBOX) check_ = check_ == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        SendMessageA(parent_, WM_COMMAND, MAKEWPARAM(id_, BN_CLICKED), reinterpret_cast<LPARAM>(static_cast<HWND>(this)));
        return 0;
    }
    default: return 0;
    }
}

// Open dialogs, newest last, for the host to find.
std::mutex g_dialogs_lock;
std::vector<DialogWindow*>& open_dialogs() {
    static auto* all = new std::vector<DialogWindow*>;
    return *all;
}

LayerWindow* layer_window(HWND window) {
    if (window == nullptr || window->kind == HWND__::Edit) return nullptr;
    return static_cast<LayerWindow*>(window);
}

DialogWindow* as_dialog(HWND window) {
    return window != nullptr && window->kind == HWND__::Dialog ? static_cast<DialogWindow*>(window) : nullptr;
}

ControlWindow* as_control(HWND window) {
    return window != nullptr && window->kind == HWND__::Control ? static_cast<ControlWindow*>(window) : nullptr;
}

// The dialog a message's window belongs to: itself or its parent.
DialogWindow* dialog_of(HWND window) {
    if (!trawlex_layer::live(window)) return nullptr;
    if (DialogWindow* d = as_dialog(window)) return d;
    if (ControlWindow* c = as_control(window)) return c->parent();
    return nullptr;
}

// Runs work on the window's thread when the window is one of ours and live.
template <class F>
LRESULT on_layer_window(HWND window, F work) {
    return trawlex_layer::on_owner_thread(window, [window, &work]() -> LRESULT {
        LayerWindow* w = layer_window(window);
        return w != nullptr ? work(w) : 0;
    });
}

}  // namespace

namespace trawlex_layer {

HINSTANCE module_from_address(const void* address) {
    Dl_info info;
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase != nullptr)
        return static_cast<HINSTANCE>(info.dli_fbase);
    // Not in any loaded object that the loader knows: take the main program's.
    const void* program = reinterpret_cast<const void*>(getauxval(AT_PHDR));
    if (program != nullptr && dladdr(program, &info) != 0 && info.dli_fbase != nullptr)
        return static_cast<HINSTANCE>(info.dli_fbase);
    return nullptr;
}

void register_dialog_resource(HINSTANCE module, int id, const DialogTemplate* dialog) {
    if (dialog == nullptr) return;
    std::lock_guard<std::mutex> hold(g_resource_lock);
    resources()[{module, id}] = dialog;
}

void unregister_dialog_resource(HINSTANCE module, int id) {
    std::lock_guard<std::mutex> hold(g_resource_lock);
    resources().erase({module, id});
}

void destroy_thread_windows() {
    std::vector<DialogWindow*> mine;
    {
        std::lock_guard<std::mutex> hold(g_dialogs_lock);
        for (DialogWindow* d : open_dialogs())
            if (d->owner == std::this_thread::get_id()) mine.push_back(d);
    }
    for (DialogWindow* d : mine) DestroyWindow(d);
}

HWND control_parent(HWND window) {
    ControlWindow* c = live(window) ? as_control(window) : nullptr;
    return c != nullptr ? c->parent() : nullptr;
}

}  // namespace trawlex_layer

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM initParam) {
    // The plug-in's resources are numbered; named ones are not supported.
    if (!IS_INTRESOURCE(templateName)) return nullptr;
    const int id = static_cast<int>(reinterpret_cast<uintptr_t>(templateName));
    const DialogTemplate* t = find_resource(instance, id);
    if (t == nullptr) return nullptr;
    trawlex_layer::ensure_thread_queue();

    // Owner windows matter to z-order and minimising only, which nothing here shows.
    auto* dialog = new DialogWindow(id, *t, proc);
    for (ControlWindow* c : dialog->controls()) trawlex_layer::register_window(c);
    trawlex_layer::register_window(dialog);
    {
        std::lock_guard<std::mutex> hold(g_dialogs_lock);
        open_dialogs().push_back(dialog);
    }
    HWND focus = nullptr;
    for (ControlWindow* c : dialog->controls()) {
        if ((c->style() & WS_TABSTOP) != 0) {
            focus = c;
            break;
        }
    }
    SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), initParam);
    // The procedure may have destroyed the dialog in WM_INITDIALOG.
    if (!trawlex_layer::live(dialog)) return nullptr;
    if ((t->style & WS_VISIBLE) != 0) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

BOOL DestroyWindow(HWND window) {
    std::thread::id owner;
    if (!trawlex_layer::owner_of(window, &owner)) return FALSE;
    // As on Windows, only the thread that made a window destroys it.
    if (owner != std::thread::id() && owner != std::this_thread::get_id()) return FALSE;
    if (DialogWindow* dialog = as_dialog(window)) {
        if (dialog->destroying) return TRUE;
        dialog->destroying = true;
        dialog->visible = false;
        trawlex_layer::dispatch(dialog, WM_DESTROY, 0, 0);
        {
            std::lock_guard<std::mutex> hold(g_dialogs_lock);
            auto& all = open_dialogs();
            all.erase(std::remove(all.begin(), all.end(), dialog), all.end());
        }
        for (ControlWindow* c : dialog->take_controls()) trawlex_layer::release(c);
        trawlex_layer::release(dialog);
        return TRUE;
    }
    if (ControlWindow* control = as_control(window)) {
        if (trawlex_layer::live(control->parent())) control->parent()->forget_control(control);
    }
    trawlex_layer::release(window);
    return TRUE;
}

BOOL IsWindow(HWND window) { return trawlex_layer::live(window) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND window) {
    return static_cast<BOOL>(on_layer_window(window, [](LayerWindow* w) -> LRESULT { return w->visible; }));
}

BOOL ShowWindow(HWND window, int command) {
    return static_cast<BOOL>(on_layer_window(window, [window, command](LayerWindow* w) -> LRESULT {
        const bool was = w->visible;
        const bool now = command != SW_HIDE;
        w->visible = now;
        if (was != now) trawlex_layer::dispatch(window, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
        return was ? TRUE : FALSE;
    }));
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return static_cast<BOOL>(on_layer_window(window, [=](LayerWindow* w) -> LRESULT {
        if ((flags & SWP_NOZORDER) == 0) {
            if (DialogWindow* d = as_dialog(window)) {
                if (insertAfter == HWND_TOPMOST) d->topmost = true;
                else if (insertAfter == HWND_NOTOPMOST) d->topmost = false;
            }
        }
        if ((flags & SWP_NOMOVE) == 0) w->move(x, y);
        if ((flags & SWP_NOSIZE) == 0) w->resize(cx, cy);
        if ((flags & SWP_SHOWWINDOW) != 0) w->visible = true;
        if ((flags & SWP_HIDEWINDOW) != 0) w->visible = false;
        return TRUE;
    }));
}

HWND GetDlgItem(HWND dialog, int id) {
    return reinterpret_cast<HWND>(on_layer_window(dialog, [dialog, id](LayerWindow*) -> LRESULT {
        DialogWindow* d = as_dialog(dialog);
        return d != nullptr ? reinterpret_cast<LRESULT>(static_cast<HWND>(d->control(id))) : 0;
    }));
}

int GetDlgCtrlID(HWND control) {
    return static_cast<int>(on_layer_window(control, [control](LayerWindow*) -> LRESULT {
        ControlWindow* c = as_control(control);
        return c != nullptr ? c->id() : 0;
    }));
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) return FALSE;
    SendMessageA(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? static_cast<UINT>(SendMessageA(control, BM_GETCHECK, 0, 0)) : BST_UNCHECKED;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    return static_cast<BOOL>(SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

BOOL IsDialogMessageA(HWND dialog, MSG* msg) {
    if (msg == nullptr || !trawlex_layer::live(dialog) || as_dialog(dialog) == nullptr ||
        dialog_of(msg->hwnd) != dialog)
        return FALSE;
    DialogWindow* d = static_cast<DialogWindow*>(dialog);
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        const int id = msg->wParam == VK_RETURN ? d->default_id() : IDCANCEL;
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(static_cast<HWND>(d->control(id))));
        return TRUE;
    }
    DispatchMessageA(msg);
    return TRUE;
}

namespace trawlex_host {

HWND__* find_dialog(int resource_id) {
    std::lock_guard<std::mutex> hold(g_dialogs_lock);
    const auto& all = open_dialogs();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if ((*it)->resource_id() == resource_id) return *it;
    return nullptr;
}

bool is_window_visible(HWND__* window) { return IsWindowVisible(window) != FALSE; }

bool is_topmost(HWND__* dialog) {
    return on_layer_window(dialog, [dialog](LayerWindow*) -> LRESULT {
               DialogWindow* d = as_dialog(dialog);
               return d != nullptr && d->topmost;
           }) != 0;
}

std::vector<HWND__*> dialog_controls(HWND__* dialog) {
    std::vector<HWND__*> out;
    on_layer_window(dialog, [dialog, &out](LayerWindow*) -> LRESULT {
        if (DialogWindow* d = as_dialog(dialog)) out.assign(d->controls().begin(), d->controls().end());
        return 0;
    });
    return out;
}

HWND__* dialog_control(HWND__* dialog, int id) { return GetDlgItem(dialog, id); }

bool control_info(HWND__* control, ControlInfo* info) {
    if (info == nullptr) return false;
    return on_layer_window(control, [control, info](LayerWindow*) -> LRESULT {
               ControlWindow* c = as_control(control);
               if (c == nullptr) return FALSE;
               info->id = c->id();
               info->kind = c->control_kind();
               info->checked = c->check() == BST_CHECKED;
               info->enabled = c->enabled();
               c->rect(&info->x, &info->y, &info->width, &info->height);
               return TRUE;
           }) != 0;
}

std::string window_text(HWND__* window) {
    std::string text;
    on_layer_window(window, [&text](LayerWindow* w) -> LRESULT {
        text = w->text();
        return 0;
    });
    return text;
}

bool click(HWND__* control) {
    const bool clickable = on_layer_window(control, [control](LayerWindow*) -> LRESULT {
                               ControlWindow* c = as_control(control);
                               return c != nullptr && c->enabled() && c->parent()->visible;
                           }) != 0;
    if (!clickable) return false;
    SendMessageA(control, BM_CLICK, 0, 0);
    return true;
}

bool close_dialog(HWND__* dialog) {
    const bool closable = on_layer_window(dialog, [dialog](LayerWindow* w) -> LRESULT {
                              return as_dialog(dialog) != nullptr && w->visible && (w->style() & WS_SYSMENU) != 0;
                          }) != 0;
    if (!closable) return false;
    SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
}

size_t pump_messages() {
    size_t count = 0;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        ++count;
        DialogWindow* dialog = dialog_of(msg.hwnd);
        if (dialog == nullptr || !IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return count;
}

}  // namespace trawlex_host
