// Dialog resource 101, the settings dialog, as data: what the layer builds the
// dialog from where there is no resource compiler. face/settings_dialog.rc
// states the same dialog for Windows; a unit test keeps the two equal.
// Texts are GBK.
#pragma once

#include "platform/dialog_template.h"
#include "platform/win32.h"
#include "face/settings_dialog_ids.h"

inline constexpr uint32_t kSettingsCheckBoxStyle = BS_AUTOCHECKBOX | WS_TABSTOP;

inline constexpr DialogItemTemplate kSettingsDialogItems[] = {
    // 确定
    {"Button", "\xc8\xb7\xb6\xa8", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 182, 7, 50, 14},
    // 取消
    {"Button", "\xc8\xa1\xcf\xfb", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 182, 24, 50, 14},
    // 保存C-Store和胶片打印图像
    {"Button", "\xb1\xa3\xb4\xe6" "C-Store\xba\xcd\xbd\xba\xc6\xac\xb4\xf2\xd3\xa1\xcd\xbc\xcf\xf1", IDC_SAVE_IMAGES,
     kSettingsCheckBoxStyle, 7, 7, 125, 13},
    // 胶片图像保存为 print_<顺序号>.jpg  C-STORE保存为 <图像UID>.dcm
    {"Static",
     "\xbd\xba\xc6\xac\xcd\xbc\xcf\xf1\xb1\xa3\xb4\xe6\xce\xaa print_<\xcb\xb3\xd0\xf2\xba\xc5>.jpg  "
     "C-STORE\xb1\xa3\xb4\xe6\xce\xaa <\xcd\xbc\xcf\xf1UID>.dcm",
     -1, SS_LEFT, 19, 20, 132, 16},
    // 记录全部DICOM通讯
    {"Button", "\xbc\xc7\xc2\xbc\xc8\xab\xb2\xbf" "DICOM\xcd\xa8\xd1\xb6", IDC_RECORD_ALL, kSettingsCheckBoxStyle, 7, 41,
     90, 9},
    // 仅仅记录指定DICOM通讯
    {"Button", "\xbd\xf6\xbd\xf6\xbc\xc7\xc2\xbc\xd6\xb8\xb6\xa8" "DICOM\xcd\xa8\xd1\xb6", -1, BS_GROUPBOX, 7, 52, 225,
     43},
    // Store存储
    {"Button", "Store\xb4\xe6\xb4\xa2", IDC_RECORD_STORAGE, kSettingsCheckBoxStyle, 13, 65, 52, 13},
    // WorkList
    {"Button", "WorkList", IDC_RECORD_WORKLIST, kSettingsCheckBoxStyle, 72, 66, 52, 13},
    // 胶片打印
    {"Button", "\xbd\xba\xc6\xac\xb4\xf2\xd3\xa1", IDC_RECORD_PRINT, kSettingsCheckBoxStyle, 13, 82, 52, 13},
    // QR查询检索
    {"Button", "QR\xb2\xe9\xd1\xaf\xbc\xec\xcb\xf7", IDC_RECORD_QR, kSettingsCheckBoxStyle, 131, 68, 52, 13},
    // 其他(MPPS等)
    {"Button", "\xc6\xe4\xcb\xfb(MPPS\xb5\xc8)", IDC_RECORD_OTHER, kSettingsCheckBoxStyle, 71, 81, 67, 13},
    // 自动保存文件
    {"Button", "\xd7\xd4\xb6\xaf\xb1\xa3\xb4\xe6\xce\xc4\xbc\xfe", IDC_AUTO_SAVE_LOG, kSettingsCheckBoxStyle, 169, 45,
     60, 11},
    // 简化记录
    {"Button", "\xbc\xf2\xbb\xaf\xbc\xc7\xc2\xbc", IDC_SIMPLE_RECORD, kSettingsCheckBoxStyle, 122, 44, 43, 13},
};

// A hidden popup with caption, system menu and modal frame.
inline constexpr DialogTemplate kSettingsDialogTemplate = {
    DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0, 0, 239, 102,
    "\xb2\xce\xca\xfd\xc9\xe8\xd6\xc3",  // 参数设置
    "Tahoma", 8,
    kSettingsDialogItems,
    sizeof kSettingsDialogItems / sizeof kSettingsDialogItems[0],
};
