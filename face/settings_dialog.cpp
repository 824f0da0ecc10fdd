#include "face/settings_dialog.h"
#include "face/export_guard.h"

#include "face/module.h"
#include "account/options.h"
#include "face/settings_dialog_ids.h"
#include "face/settings_dialog_template.h"

TRAWLEX_DIALOG_RESOURCE(IDD_SETTINGS, kSettingsDialogTemplate)

HWND g_settingsDialog = nullptr;

namespace {

// The category boxes and the bits of g_recordMask each stands for. The "other"
// box carries both MPPS and storage commitment.
struct CategoryBox {
    int box;
    uint32_t bits;
};

const CategoryBox kCategoryBoxes[] = {
    {IDC_RECORD_STORAGE, kRecordStorage},
    {IDC_RECORD_WORKLIST, kRecordWorklist},
    {IDC_RECORD_PRINT, kRecordFilmPrint},
    {IDC_RECORD_QR, kRecordQueryRetrieve},
    {IDC_RECORD_OTHER, kRecordMpps | kRecordStorageCommitment},
};

struct FlagBox {
    int box;
    RelaxedOption<int32_t>* option;
};

const FlagBox kFlagBoxes[] = {
    {IDC_SAVE_IMAGES, &g_saveImages},
    {IDC_AUTO_SAVE_LOG, &g_autoSaveLog},
    {IDC_SIMPLE_RECORD, &g_simpleRecord},
};

void fillControls(HWND dialog) {
    for (const FlagBox& f : kFlagBoxes) CheckDlgButton(dialog, f.box, *f.option != 0 ? BST_CHECKED : BST_UNCHECKED);
    const uint32_t mask = g_recordMask;
    const bool all = mask == kRecordAll;
    CheckDlgButton(dialog, IDC_RECORD_ALL, all ? BST_CHECKED : BST_UNCHECKED);
    for (const CategoryBox& c : kCategoryBoxes)
        CheckDlgButton(dialog, c.box, !all && (mask & c.bits) != 0 ? BST_CHECKED : BST_UNCHECKED);
}

void storeControls(HWND dialog) {
    for (const FlagBox& f : kFlagBoxes) *f.option = IsDlgButtonChecked(dialog, f.box) == BST_CHECKED ? 1 : 0;
    // "Every association" wins over the category boxes, which stay unread.
    if (IsDlgButtonChecked(dialog, IDC_RECORD_ALL) == BST_CHECKED) {
        g_recordMask = kRecordAll;
        return;
    }
    uint32_t mask = 0;
    for (const CategoryBox& c : kCategoryBoxes)
        if (IsDlgButtonChecked(dialog, c.box) == BST_CHECKED) mask |= c.bits;
    g_recordMask = mask;
}

}  // namespace

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        fillControls(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
            storeControls(dialog);
            SendMessageA(dialog, WM_CLOSE, 0, 0);
            break;
        case IDCANCEL: SendMessageA(dialog, WM_CLOSE, 0, 0); break;
        default: break;
        }
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(dialog);
        g_settingsDialog = nullptr;
        return TRUE;
    default: return FALSE;
    }
}

TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_setting() {
    guardExport("Trawlex_PlugIn_setting", false, [] {
        // A handle whose window went away without WM_CLOSE is stale: make a new one.
        if (g_settingsDialog != nullptr && !IsWindow(g_settingsDialog)) g_settingsDialog = nullptr;
        if (g_settingsDialog == nullptr) {
            g_settingsDialog =
                CreateDialogParamA(g_module, MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, SettingsDialogProc, 0);
            if (g_settingsDialog == nullptr) return false;
        }
        ShowWindow(g_settingsDialog, SW_SHOW);
        return true;
    });
}
