// Resource and control IDs of the settings dialog, shared by the resource
// script and the code. Plain defines, so the resource compiler reads them too.
#pragma once

#define IDD_SETTINGS 101

#define IDC_SAVE_IMAGES 1000
#define IDC_RECORD_ALL 1002
#define IDC_RECORD_STORAGE 1003
#define IDC_RECORD_WORKLIST 1005
#define IDC_RECORD_PRINT 1006
#define IDC_RECORD_QR 1007
#define IDC_RECORD_OTHER 1008
#define IDC_AUTO_SAVE_LOG 1009
#define IDC_SIMPLE_RECORD 1010
