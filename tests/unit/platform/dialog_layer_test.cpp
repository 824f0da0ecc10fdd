// The dialog part of our Win32 layer: dialogs built from a registered resource,
// button behaviour, the default dialog handling, per-thread message queues and
// cross-thread sends, and module handles.
#include "platform/host_api.h"
#include "platform/win32.h"
#include "face/module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kTestDialog = 900;
constexpr int kPushId = 10;
constexpr int kCheckId = 11;

const DialogItemTemplate kItems[] = {
    {"Button", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 1, 1, 40, 14},
    {"Button", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 1, 20, 40, 14},
    {"Button", "Push", kPushId, BS_PUSHBUTTON | WS_TABSTOP, 1, 40, 40, 14},
    {"Button", "Check", kCheckId, BS_AUTOCHECKBOX | WS_TABSTOP, 50, 1, 40, 10},
    {"Button", "Group", -1, BS_GROUPBOX, 50, 20, 80, 40},
    {"Static", "Label", -1, SS_LEFT, 50, 70, 80, 10},
};

const DialogTemplate kDialog = {
    DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 200, 100, "Test dialog", "Tahoma", 8, kItems, 6,
};

struct Seen {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    std::thread::id thread;
};

// What the test procedure saw, and how it answers. It declines WM_CLOSE, so
// the default handling runs, and destroys the dialog on IDCANCEL.
std::mutex g_seen_lock;
std::vector<Seen> g_seen;
bool g_checked_at_init = false;

INT_PTR CALLBACK TestProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    {
        std::lock_guard<std::mutex> hold(g_seen_lock);
        g_seen.push_back({message, wparam, lparam, std::this_thread::get_id()});
    }
    switch (message) {
    case WM_INITDIALOG:
        CheckDlgButton(dialog, kCheckId, BST_CHECKED);
        g_checked_at_init = IsDlgButtonChecked(dialog, kCheckId) == BST_CHECKED;
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wparam) == IDCANCEL) DestroyWindow(dialog);
        return TRUE;
    default: return FALSE;
    }
}

int count(UINT message) {
    int n = 0;
    for (const Seen& s : g_seen) n += s.message == message ? 1 : 0;
    return n;
}

const Seen* last(UINT message) {
    for (auto it = g_seen.rbegin(); it != g_seen.rend(); ++it)
        if (it->message == message) return &*it;
    return nullptr;
}

class DialogLayer : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = trawlex_layer::module_from_address(&kDialog);
        trawlex_layer::register_dialog_resource(module_, kTestDialog, &kDialog);
        g_seen.clear();
        g_checked_at_init = false;
    }
    void TearDown() override {
        if (IsWindow(dialog_)) DestroyWindow(dialog_);
        trawlex_host::pump_messages();
        trawlex_layer::unregister_dialog_resource(module_, kTestDialog);
    }
    HWND create(LPARAM param = 0) {
        dialog_ = CreateDialogParamA(module_, MAKEINTRESOURCEA(kTestDialog), nullptr, TestProc, param);
        return dialog_;
    }
    HINSTANCE module_ = nullptr;
    HWND dialog_ = nullptr;
};

TEST_F(DialogLayer, BuildsTheDialogFromItsResource) {
    HWND dialog = create(1234);
    ASSERT_NE(dialog, nullptr);
    // WM_INITDIALOG came first, with the parameter, and the controls existed then.
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen.front().message, static_cast<UINT>(WM_INITDIALOG));
    EXPECT_EQ(g_seen.front().lparam, 1234);
    EXPECT_EQ(g_seen.front().wparam, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDOK)));
    EXPECT_TRUE(g_checked_at_init);

    EXPECT_FALSE(IsWindowVisible(dialog));  // no WS_VISIBLE in the resource
    EXPECT_EQ(trawlex_host::find_dialog(kTestDialog), dialog);
    char caption[64];
    EXPECT_EQ(GetWindowTextA(dialog, caption, sizeof caption), 11);
    EXPECT_STREQ(caption, "Test dialog");
    EXPECT_EQ(GetWindowTextA(dialog, caption, 5), 4);  // truncated, NUL-terminated
    EXPECT_STREQ(caption, "Test");

    const std::vector<HWND__*> controls = trawlex_host::dialog_controls(dialog);
    ASSERT_EQ(controls.size(), 6u);
    const trawlex_host::ControlKind kinds[] = {
        trawlex_host::ControlKind::DefaultPushButton, trawlex_host::ControlKind::PushButton,
        trawlex_host::ControlKind::PushButton,        trawlex_host::ControlKind::CheckBox,
        trawlex_host::ControlKind::GroupBox,          trawlex_host::ControlKind::Static,
    };
    for (size_t i = 0; i < controls.size(); ++i) {
        trawlex_host::ControlInfo info;
        ASSERT_TRUE(trawlex_host::control_info(controls[i], &info));
        EXPECT_EQ(info.id, kItems[i].id) << i;
        EXPECT_EQ(info.kind, kinds[i]) << i;
        EXPECT_EQ(info.x, kItems[i].x) << i;
        EXPECT_EQ(info.height, kItems[i].cy) << i;
        EXPECT_EQ(trawlex_host::window_text(controls[i]), kItems[i].text) << i;
        EXPECT_EQ(GetDlgCtrlID(controls[i]), kItems[i].id) << i;
    }
    EXPECT_EQ(GetDlgItem(dialog, 4321), nullptr);
}

TEST_F(DialogLayer, UnknownOrNamedResourcesMakeNoDialog) {
    EXPECT_EQ(CreateDialogParamA(module_, MAKEINTRESOURCEA(kTestDialog + 1), nullptr, TestProc, 0), nullptr);
    EXPECT_EQ(CreateDialogParamA(module_, "SETTINGS", nullptr, TestProc, 0), nullptr);
    // Resources are the module's own: another module's handle does not find them.
    HINSTANCE layer = trawlex_layer::module_from_address(reinterpret_cast<const void*>(&SendMessageA));
    ASSERT_NE(layer, module_);
    EXPECT_EQ(CreateDialogParamA(layer, MAKEINTRESOURCEA(kTestDialog), nullptr, TestProc, 0), nullptr);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(DialogLayer, ButtonsBehaveAsOnWindows) {
    HWND dialog = create();
    ASSERT_NE(dialog, nullptr);
    HWND check = GetDlgItem(dialog, kCheckId);
    HWND push = GetDlgItem(dialog, kPushId);

    // An automatic check box toggles itself and reports the click.
    g_seen.clear();
    SendMessageA(check, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheckId), static_cast<UINT>(BST_UNCHECKED));
    ASSERT_NE(last(WM_COMMAND), nullptr);
    EXPECT_EQ(last(WM_COMMAND)->wparam, MAKEWPARAM(kCheckId, BN_CLICKED));
    EXPECT_EQ(last(WM_COMMAND)->lparam, reinterpret_cast<LPARAM>(check));
    SendMessageA(check, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheckId), static_cast<UINT>(BST_CHECKED));

    // A two-state box takes the indeterminate state as ticked; a push button has no state.
    CheckDlgButton(dialog, kCheckId, BST_UNCHECKED);
    CheckDlgButton(dialog, kCheckId, BST_INDETERMINATE);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheckId), static_cast<UINT>(BST_CHECKED));
    CheckDlgButton(dialog, kPushId, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kPushId), static_cast<UINT>(BST_UNCHECKED));

    g_seen.clear();
    SendMessageA(push, BM_CLICK, 0, 0);
    ASSERT_EQ(count(WM_COMMAND), 1);
    EXPECT_EQ(last(WM_COMMAND)->wparam, MAKEWPARAM(kPushId, BN_CLICKED));

    // Group boxes and static texts do not answer clicks.
    g_seen.clear();
    for (HWND__* control : trawlex_host::dialog_controls(dialog)) {
        trawlex_host::ControlInfo info;
        ASSERT_TRUE(trawlex_host::control_info(control, &info));
        if (info.kind == trawlex_host::ControlKind::GroupBox || info.kind == trawlex_host::ControlKind::Static)
            SendMessageA(control, BM_CLICK, 0, 0);
    }
    EXPECT_EQ(count(WM_COMMAND), 0);

    // The host clicks only what a user could: a hidden dialog cannot be clicked.
    EXPECT_FALSE(trawlex_host::click(check));
    ShowWindow(dialog, SW_SHOW);
    EXPECT_TRUE(trawlex_host::click(check));
}

TEST_F(DialogLayer, ClosingRunsThroughCancelAfterTheQueue) {
    HWND dialog = create();
    ASSERT_NE(dialog, nullptr);
    HWND cancel = GetDlgItem(dialog, IDCANCEL);
    EXPECT_FALSE(trawlex_host::close_dialog(dialog));  // hidden: no caption to click
    EXPECT_FALSE(ShowWindow(dialog, SW_SHOW));
    EXPECT_TRUE(ShowWindow(dialog, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(dialog));

    // The caption's close button: WM_SYSCOMMAND, then WM_CLOSE, which our
    // procedure declines; the default posts IDCANCEL, which it handles by
    // destroying the dialog once the message loop delivers it.
    g_seen.clear();
    ASSERT_TRUE(trawlex_host::close_dialog(dialog));
    EXPECT_EQ(count(WM_SYSCOMMAND), 1);
    EXPECT_EQ(count(WM_CLOSE), 1);
    EXPECT_EQ(count(WM_COMMAND), 0);
    EXPECT_TRUE(IsWindow(dialog));

    EXPECT_EQ(trawlex_host::pump_messages(), 1u);
    ASSERT_EQ(count(WM_COMMAND), 1);
    EXPECT_EQ(last(WM_COMMAND)->wparam, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    EXPECT_EQ(last(WM_COMMAND)->lparam, reinterpret_cast<LPARAM>(cancel));
    EXPECT_EQ(count(WM_DESTROY), 1);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsWindow(cancel));
    EXPECT_EQ(trawlex_host::find_dialog(kTestDialog), nullptr);
}

TEST_F(DialogLayer, ADialogDestroyedByItsOwnButtonIsFreedSafely) {
    // The Cancel button's click destroys the dialog and the button while the
    // button's own handler is still running.
    HWND dialog = create();
    ASSERT_NE(dialog, nullptr);
    HWND cancel = GetDlgItem(dialog, IDCANCEL);
    EXPECT_EQ(SendMessageA(cancel, BM_CLICK, 0, 0), 0);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsWindow(cancel));
    // Dead handles are refused everywhere.
    EXPECT_EQ(SendMessageA(dialog, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessageA(dialog, WM_USER, 0, 0));
    EXPECT_FALSE(DestroyWindow(dialog));
    EXPECT_FALSE(ShowWindow(dialog, SW_SHOW));
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheckId), static_cast<UINT>(BST_UNCHECKED));
}

TEST_F(DialogLayer, SetWindowPosRecordsTopmostWithoutMovingOrSizing) {
    HWND dialog = create();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(trawlex_host::is_topmost(dialog));
    EXPECT_TRUE(SetWindowPos(dialog, HWND_TOPMOST, 5, 6, 7, 8, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_TRUE(trawlex_host::is_topmost(dialog));
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_TRUE(SetWindowPos(dialog, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
    EXPECT_FALSE(trawlex_host::is_topmost(dialog));
    EXPECT_TRUE(IsWindowVisible(dialog));
}

TEST_F(DialogLayer, EnterAndEscapeGoThroughIsDialogMessage) {
    HWND dialog = create();
    ASSERT_NE(dialog, nullptr);
    g_seen.clear();
    PostMessageA(GetDlgItem(dialog, kCheckId), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(trawlex_host::pump_messages(), 1u);
    ASSERT_EQ(count(WM_COMMAND), 1);
    EXPECT_EQ(LOWORD(last(WM_COMMAND)->wparam), IDOK);
    PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    trawlex_host::pump_messages();
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(DialogLayer, PostedMessagesWaitForTheOwnersLoop) {
    HWND dialog = create();
    ASSERT_NE(dialog, nullptr);
    g_seen.clear();
    std::thread poster([dialog] {
        PostMessageA(dialog, WM_USER, 7, 8);
        PostMessageA(dialog, WM_USER, 9, 10);
    });
    poster.join();
    EXPECT_TRUE(g_seen.empty());

    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, dialog, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 7u);
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.hwnd, dialog);
    EXPECT_EQ(msg.lParam, 8);
    DispatchMessageA(&msg);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].thread, std::this_thread::get_id());
    EXPECT_EQ(trawlex_host::pump_messages(), 1u);
    EXPECT_EQ(g_seen.back().wparam, 9u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

    // A thread message and the quit request.
    PostMessageA(nullptr, WM_APP, 1, 2);
    PostQuitMessage(3);
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(DialogLayer, MessagesSentFromAnotherThreadRunOnTheOwnersThread) {
    HWND dialog = create();
    ASSERT_NE(dialog, nullptr);
    g_seen.clear();
    std::atomic<LRESULT> answer{0};
    std::atomic<BOOL> destroyed{TRUE};
    const DWORD main_thread_message = WM_APP + 1;
    std::thread sender([&] {
        answer = SendMessageA(dialog, WM_GETTEXTLENGTH, 5, 6);
        destroyed = DestroyWindow(dialog);  // not this thread's window
        // Tells the owner's loop that the send is over.
        PostMessageA(nullptr, 0, 0, 0);
        PostMessageA(dialog, main_thread_message, 0, 0);
    });
    // The owner's GetMessageA runs the sent message while it waits for a posted one.
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, dialog, main_thread_message, main_thread_message));
    sender.join();
    EXPECT_EQ(answer.load(), 11);  // the caption's length, from the default handling
    EXPECT_FALSE(destroyed.load());
    ASSERT_EQ(count(WM_GETTEXTLENGTH), 1);
    EXPECT_EQ(last(WM_GETTEXTLENGTH)->thread, std::this_thread::get_id());
    EXPECT_EQ(last(WM_GETTEXTLENGTH)->wparam, 5u);
    EXPECT_TRUE(IsWindow(dialog));
    trawlex_host::pump_messages();
}

TEST_F(DialogLayer, AThreadsWindowsEndWithIt) {
    HWND orphan = nullptr;
    std::thread::id maker_id;
    std::thread maker([&] {
        maker_id = std::this_thread::get_id();
        orphan = CreateDialogParamA(module_, MAKEINTRESOURCEA(kTestDialog), nullptr, TestProc, 0);
    });
    maker.join();
    ASSERT_NE(orphan, nullptr);
    ASSERT_NE(last(WM_DESTROY), nullptr);
    EXPECT_EQ(last(WM_DESTROY)->thread, maker_id);
    EXPECT_FALSE(IsWindow(orphan));
    EXPECT_EQ(SendMessageA(orphan, WM_GETTEXTLENGTH, 0, 0), 0);
    EXPECT_EQ(trawlex_host::find_dialog(kTestDialog), nullptr);
}

TEST_F(DialogLayer, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    // Each thread owns a dialog and sends to the other's at the same time;
    // each serves the other's send while it waits for its own.
    HWND mine = create();
    ASSERT_NE(mine, nullptr);
    std::atomic<HWND> theirs{nullptr};
    std::atomic<bool> go{false}, done{false};
    std::atomic<LRESULT> their_answer{0};
    std::thread other([&] {
        HWND d = CreateDialogParamA(module_, MAKEINTRESOURCEA(kTestDialog), nullptr, TestProc, 0);
        theirs = d;
        while (!go) std::this_thread::yield();
        their_answer = SendMessageA(mine, WM_GETTEXTLENGTH, 0, 0);
        MSG msg;
        while (!done) {
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
            std::this_thread::yield();
        }
        DestroyWindow(d);
    });
    while (theirs.load() == nullptr) std::this_thread::yield();
    go = true;
    EXPECT_EQ(SendMessageA(theirs.load(), WM_GETTEXTLENGTH, 0, 0), 11);
    while (their_answer.load() == 0) {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::yield();
    }
    done = true;
    other.join();
    EXPECT_EQ(their_answer.load(), 11);
    EXPECT_FALSE(IsWindow(theirs.load()));
}

TEST(DialogLayerEdit, TheHostsEditControlTakesTextFromAnyThreadWithoutALoop) {
    // The logger writes to the host's window from the packet threads; that
    // window has no owner and needs no message loop.
    HWND__* edit = trawlex_host::create_edit_control(true);
    std::thread writer([edit] {
        SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
        SendMessageA(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("line\r\n"));
    });
    writer.join();
    EXPECT_EQ(GetWindowTextLengthA(edit), 6);
    trawlex_host::destroy_window(edit);
}

TEST(ModuleHandle, CodeInTheProgramGetsTheProgramsHandle) {
    // The core is linked into this program, so its entry point stored the program's handle.
    static int local;
    ASSERT_NE(g_module, nullptr);
    EXPECT_EQ(trawlex_layer::module_from_address(&local), g_module);
    EXPECT_EQ(trawlex_layer::module_from_address(reinterpret_cast<const void*>(&DllMain)), g_module);
    EXPECT_NE(trawlex_layer::module_from_address(reinterpret_cast<const void*>(&CreateDialogParamA)), g_module);
    // An address in no loaded object falls back to the program.
    EXPECT_EQ(trawlex_layer::module_from_address(reinterpret_cast<const void*>(16)), g_module);
}

}  // namespace
