// The settings dialog: the export, the dialog procedure against the recording
// options, its resource (the layer's table against the Windows resource
// script, and its GBK texts), and the replay host's driver of the dialog.
#include "host/settings_driver.h"
#include "platform/host_api.h"
#include "platform/win32.h"
#include "face/module.h"
#include "account/options.h"
#include "face/settings_dialog.h"
#include "face/settings_dialog_template.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int kAllBoxes[] = {IDC_SAVE_IMAGES,  IDC_RECORD_ALL, IDC_RECORD_STORAGE, IDC_RECORD_WORKLIST, IDC_RECORD_PRINT,
                         IDC_RECORD_QR,    IDC_RECORD_OTHER, IDC_AUTO_SAVE_LOG, IDC_SIMPLE_RECORD};

std::string gbk_to_utf8(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no GBK converter>";
    std::string out(gbk.size() * 3 + 1, '\0');
    char* in = const_cast<char*>(gbk.data());
    size_t in_left = gbk.size();
    char* dst = &out[0];
    size_t dst_left = out.size();
    const size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "<not GBK>";
    out.resize(out.size() - dst_left);
    return out;
}

// The boxes of the dialog that are ticked, read as the user sees them.
std::vector<int> ticked(HWND dialog) {
    std::vector<int> ids;
    for (HWND__* control : trawlex_host::dialog_controls(dialog)) {
        trawlex_host::ControlInfo info;
        if (trawlex_host::control_info(control, &info) && info.kind == trawlex_host::ControlKind::CheckBox &&
            info.checked)
            ids.push_back(info.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override {
        close_any();
        resetRecordingOptions();
    }
    void TearDown() override {
        close_any();
        resetRecordingOptions();
    }
    static void close_any() {
        if (IsWindow(g_settingsDialog)) DestroyWindow(g_settingsDialog);
        g_settingsDialog = nullptr;
        trawlex_host::pump_messages();
    }
    // Opens the dialog through the export and checks how it appears.
    static HWND open() {
        Trawlex_PlugIn_setting();
        HWND dialog = trawlex_host::find_dialog(IDD_SETTINGS);
        EXPECT_NE(dialog, nullptr);
        EXPECT_EQ(dialog, g_settingsDialog);
        EXPECT_TRUE(trawlex_host::is_window_visible(dialog));
        EXPECT_TRUE(trawlex_host::is_topmost(dialog));
        return dialog;
    }
    static void click(HWND dialog, int id) {
        ASSERT_TRUE(trawlex_host::click(trawlex_host::dialog_control(dialog, id))) << "box " << id;
        trawlex_host::pump_messages();
    }
};

TEST_F(SettingsDialog, TwoCallsOpenOneDialogAndShowItAgain) {
    HWND first = open();
    ShowWindow(first, SW_HIDE);
    HWND second = open();
    EXPECT_EQ(first, second);
    // Closing it leaves no other settings dialog behind.
    click(first, IDCANCEL);
    EXPECT_EQ(g_settingsDialog, nullptr);
    EXPECT_EQ(trawlex_host::find_dialog(IDD_SETTINGS), nullptr);
    // The next call makes a new one.
    HWND third = open();
    EXPECT_TRUE(IsWindow(third));
}

TEST_F(SettingsDialog, DefaultsShowOnlyEveryConversationTicked) {
    HWND dialog = open();
    EXPECT_EQ(ticked(dialog), std::vector<int>{IDC_RECORD_ALL});
}

// One use of the dialog: the options it opens with, what it shows, the boxes
// clicked, how it is left, the options then, and what it shows when reopened.
enum class Leave { Ok, Cancel, CloseButton };

struct Options {
    uint32_t mask;
    int32_t save, autolog, simple;
};

struct Use {
    const char* name;
    Options before;
    std::vector<int> shown;
    std::vector<int> clicks;
    Leave leave;
    Options after;
    std::vector<int> reopened;
};

void PrintTo(const Use& use, std::ostream* os) { *os << use.name; }

const Options kDefaults = {0x3f, 0, 0, 0};

const Use kUses[] = {
    {"OtherOnly", kDefaults, {IDC_RECORD_ALL}, {IDC_RECORD_ALL, IDC_RECORD_OTHER}, Leave::Ok, {0x30, 0, 0, 0},
     {IDC_RECORD_OTHER}},
    {"HalfOfOtherBecomesBoth", {0x10, 0, 0, 0}, {IDC_RECORD_OTHER}, {}, Leave::Ok, {0x30, 0, 0, 0}, {IDC_RECORD_OTHER}},
    {"EachCategoryBit", {0x2a, 0, 0, 0}, {IDC_RECORD_WORKLIST, IDC_RECORD_QR, IDC_RECORD_OTHER}, {}, Leave::Ok,
     {0x3a, 0, 0, 0}, {IDC_RECORD_WORKLIST, IDC_RECORD_QR, IDC_RECORD_OTHER}},
    {"EveryConversationWinsOverCategories", kDefaults, {IDC_RECORD_ALL}, {IDC_RECORD_STORAGE}, Leave::Ok, kDefaults,
     {IDC_RECORD_ALL}},
    {"CancelKeepsEverything", kDefaults, {IDC_RECORD_ALL},
     {IDC_RECORD_ALL, IDC_RECORD_STORAGE, IDC_SAVE_IMAGES, IDC_AUTO_SAVE_LOG, IDC_SIMPLE_RECORD}, Leave::Cancel,
     kDefaults, {IDC_RECORD_ALL}},
    {"CloseButtonKeepsEverything", {0x05, 1, 0, 0}, {IDC_SAVE_IMAGES, IDC_RECORD_STORAGE, IDC_RECORD_PRINT},
     {IDC_SAVE_IMAGES, IDC_RECORD_QR}, Leave::CloseButton, {0x05, 1, 0, 0},
     {IDC_SAVE_IMAGES, IDC_RECORD_STORAGE, IDC_RECORD_PRINT}},
    {"FlagBoxes", {0x05, 1, 1, 1},
     {IDC_SAVE_IMAGES, IDC_RECORD_STORAGE, IDC_RECORD_PRINT, IDC_AUTO_SAVE_LOG, IDC_SIMPLE_RECORD},
     {IDC_SAVE_IMAGES, IDC_AUTO_SAVE_LOG}, Leave::Ok, {0x05, 0, 0, 1},
     {IDC_RECORD_STORAGE, IDC_RECORD_PRINT, IDC_SIMPLE_RECORD}},
    {"NothingTickedRecordsNothing", kDefaults, {IDC_RECORD_ALL}, {IDC_RECORD_ALL}, Leave::Ok, {0, 0, 0, 0}, {}},
};

class SettingsDialogUse : public SettingsDialog, public ::testing::WithParamInterface<Use> {};

TEST_P(SettingsDialogUse, SetsTheOptions) {
    const Use& use = GetParam();
    g_recordMask = use.before.mask;
    g_saveImages = use.before.save;
    g_autoSaveLog = use.before.autolog;
    g_simpleRecord = use.before.simple;

    HWND dialog = open();
    EXPECT_EQ(ticked(dialog), use.shown);
    for (int id : use.clicks) click(dialog, id);
    switch (use.leave) {
    case Leave::Ok: click(dialog, IDOK); break;
    case Leave::Cancel: click(dialog, IDCANCEL); break;
    case Leave::CloseButton:
        ASSERT_TRUE(trawlex_host::close_dialog(dialog));
        trawlex_host::pump_messages();
        break;
    }
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(g_settingsDialog, nullptr);

    EXPECT_EQ(static_cast<uint32_t>(g_recordMask), use.after.mask);
    EXPECT_EQ(static_cast<int32_t>(g_saveImages), use.after.save);
    EXPECT_EQ(static_cast<int32_t>(g_autoSaveLog), use.after.autolog);
    EXPECT_EQ(static_cast<int32_t>(g_simpleRecord), use.after.simple);

    EXPECT_EQ(ticked(open()), use.reopened);
}

INSTANTIATE_TEST_SUITE_P(Uses, SettingsDialogUse, ::testing::ValuesIn(kUses),
                         [](const ::testing::TestParamInfo<Use>& info) { return std::string(info.param.name); });

TEST_F(SettingsDialog, ANewMaskReachesOnlyLaterReaders) {
    // Stream records copy the mask when they are made; a copy taken before OK keeps the old value.
    const uint32_t taken_before = g_recordMask;
    HWND dialog = open();
    click(dialog, IDC_RECORD_ALL);
    click(dialog, IDC_RECORD_PRINT);
    click(dialog, IDOK);
    EXPECT_EQ(taken_before, 0x3fu);
    EXPECT_EQ(static_cast<uint32_t>(g_recordMask), static_cast<uint32_t>(kRecordFilmPrint));
}

TEST_F(SettingsDialog, WhenTheDialogCannotBeMadeTheNextCallTriesAgain) {
    trawlex_layer::unregister_dialog_resource(g_module, IDD_SETTINGS);
    Trawlex_PlugIn_setting();
    EXPECT_EQ(g_settingsDialog, nullptr);
    EXPECT_EQ(trawlex_host::find_dialog(IDD_SETTINGS), nullptr);
    trawlex_layer::register_dialog_resource(g_module, IDD_SETTINGS, &kSettingsDialogTemplate);
    open();
}

TEST_F(SettingsDialog, AStaleHandleIsReplaced) {
    HWND dialog = open();
    DestroyWindow(dialog);  // gone without WM_CLOSE reaching the procedure
    ASSERT_EQ(g_settingsDialog, dialog);
    HWND fresh = open();
    EXPECT_TRUE(IsWindow(fresh));
}

TEST_F(SettingsDialog, TheDialogShowsItsResourceTexts) {
    HWND dialog = open();
    EXPECT_EQ(trawlex_host::window_text(dialog), kSettingsDialogTemplate.caption);
    const std::vector<HWND__*> controls = trawlex_host::dialog_controls(dialog);
    ASSERT_EQ(controls.size(), kSettingsDialogTemplate.itemCount);
    for (size_t i = 0; i < controls.size(); ++i)
        EXPECT_EQ(trawlex_host::window_text(controls[i]), kSettingsDialogItems[i].text) << i;
}

// ---- the resource ----

TEST(SettingsDialogResource, TextsAreTheGbkOfTheChineseTexts) {
    struct Text {
        int index;  // -1 for the caption
        const char* utf8;
    };
    const Text texts[] = {
        {-1, "参数设置"},
        {0, "确定"},
        {1, "取消"},
        {2, "保存C-Store和胶片打印图像"},
        {3, "胶片图像保存为 print_<顺序号>.jpg  C-STORE保存为 <图像UID>.dcm"},
        {4, "记录全部DICOM通讯"},
        {5, "仅仅记录指定DICOM通讯"},
        {6, "Store存储"},
        {7, "WorkList"},
        {8, "胶片打印"},
        {9, "QR查询检索"},
        {10, "其他(MPPS等)"},
        {11, "自动保存文件"},
        {12, "简化记录"},
    };
    ASSERT_EQ(kSettingsDialogTemplate.itemCount, 13u);
    for (const Text& t : texts) {
        const char* gbk = t.index < 0 ? kSettingsDialogTemplate.caption : kSettingsDialogItems[t.index].text;
        EXPECT_EQ(gbk_to_utf8(gbk), t.utf8) << t.index;
    }
}

// A reader for the part of the resource-script language the dialog uses:
// #define lines of the ID header, one DIALOGEX with STYLE, CAPTION and FONT,
// and CONTROL statements.
class ResourceScript {
public:
    bool load(const std::string& rc_path, const std::string& ids_path, std::string& error) {
        names_ = {{"IDOK", IDOK}, {"IDCANCEL", IDCANCEL}};
        const std::pair<const char*, uint32_t> styles[] = {
            {"WS_POPUP", WS_POPUP},           {"WS_CHILD", WS_CHILD},           {"WS_VISIBLE", WS_VISIBLE},
            {"WS_CAPTION", WS_CAPTION},       {"WS_SYSMENU", WS_SYSMENU},       {"WS_TABSTOP", WS_TABSTOP},
            {"WS_GROUP", WS_GROUP},           {"DS_SETFONT", DS_SETFONT},       {"DS_MODALFRAME", DS_MODALFRAME},
            {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
            {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"BS_GROUPBOX", BS_GROUPBOX}, {"SS_LEFT", SS_LEFT},
        };
        for (const auto& s : styles) names_[s.first] = static_cast<int64_t>(s.second);

        std::ifstream ids(ids_path);
        if (!ids) return fail(error, "cannot read " + ids_path);
        for (std::string line; std::getline(ids, line);) {
            std::istringstream words(line);
            std::string directive, name;
            int64_t value;
            if (words >> directive >> name >> value && directive == "#define") names_[name] = value;
        }

        std::ifstream rc(rc_path);
        if (!rc) return fail(error, "cannot read " + rc_path);
        bool in_body = false;
        for (std::string line; std::getline(rc, line);) {
            line = trim(line);
            if (line.empty() || line.compare(0, 2, "//") == 0 || line[0] == '#' ||
                line.compare(0, 8, "LANGUAGE") == 0)
                continue;
            std::vector<std::string> f;
            const std::string keyword = line.substr(0, line.find(' '));
            const std::string rest = trim(line.substr(keyword.size()));
            if (line.find(" DIALOGEX ") != std::string::npos) {
                const size_t at = line.find(" DIALOGEX ");
                if (!number(trim(line.substr(0, at)), &dialog_id) || !split(line.substr(at + 10), f) || f.size() != 4)
                    return fail(error, "bad DIALOGEX line: " + line);
                for (int i = 0; i < 4; ++i)
                    if (!number(f[i], &rect[i])) return fail(error, "bad DIALOGEX line: " + line);
            } else if (keyword == "STYLE") {
                if (!expression(rest, &style)) return fail(error, "bad STYLE: " + line);
            } else if (keyword == "CAPTION") {
                if (!split(rest, f) || f.size() != 1 || !string(f[0], &caption)) return fail(error, "bad CAPTION");
            } else if (keyword == "FONT") {
                if (!split(rest, f) || f.size() != 2 || !number(f[0], &font_points) || !string(f[1], &font_face))
                    return fail(error, "bad FONT");
            } else if (keyword == "BEGIN") {
                in_body = true;
            } else if (keyword == "END") {
                in_body = false;
            } else if (in_body && keyword == "CONTROL") {
                Control c;
                if (!split(rest, f) || f.size() != 8 || !string(f[0], &c.text) || !number(f[1], &c.id) ||
                    !string(f[2], &c.class_name) || !expression(f[3], &c.style))
                    return fail(error, "bad CONTROL: " + line);
                for (int i = 0; i < 4; ++i)
                    if (!number(f[4 + i], &c.rect[i])) return fail(error, "bad CONTROL: " + line);
                controls.push_back(c);
            } else {
                return fail(error, "statement not understood: " + line);
            }
        }
        return true;
    }

    struct Control {
        std::string text, class_name;
        int64_t id = 0, style = 0;
        int64_t rect[4] = {};
    };
    int64_t dialog_id = 0, style = 0, font_points = 0;
    int64_t rect[4] = {};
    std::string caption, font_face;
    std::vector<Control> controls;

private:
    static bool fail(std::string& error, const std::string& why) {
        error = why;
        return false;
    }
    static std::string trim(const std::string& s) {
        const size_t a = s.find_first_not_of(" \t\r");
        if (a == std::string::npos) return std::string();
        return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
    }
    // Fields separated by commas outside quoted strings.
    static bool split(const std::string& s, std::vector<std::string>& out) {
        out.clear();
        std::string field;
        bool quoted = false;
        for (char c : s) {
            if (c == '"') quoted = !quoted;
            if (c == ',' && !quoted) {
                out.push_back(trim(field));
                field.clear();
            } else {
                field += c;
            }
        }
        out.push_back(trim(field));
        return !quoted;
    }
    static bool string(const std::string& s, std::string* out) {
        if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
        *out = s.substr(1, s.size() - 2);
        return out->find('"') == std::string::npos;
    }
    bool number(const std::string& s, int64_t* out) const {
        auto named = names_.find(s);
        if (named != names_.end()) {
            *out = named->second;
            return true;
        }
        if (s.empty()) return false;
        size_t i = s[0] == '-' ? 1 : 0;
        if (i == s.size()) return false;
        int64_t v = 0;
        for (; i < s.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
            v = v * 10 + (s[i] - '0');
        }
        *out = s[0] == '-' ? -v : v;
        return true;
    }
    bool expression(const std::string& s, int64_t* out) const {
        *out = 0;
        std::istringstream parts(s);
        for (std::string part; std::getline(parts, part, '|');) {
            int64_t v;
            if (!number(trim(part), &v)) return false;
            *out |= v;
        }
        return true;
    }
    std::map<std::string, int64_t> names_;
};

TEST(SettingsDialogResource, TheResourceScriptStatesTheSameDialogAsTheTable) {
    ResourceScript rc;
    std::string error;
    ASSERT_TRUE(rc.load(TRAWLEX_SOURCE_DIR "/face/settings_dialog.rc",
                        TRAWLEX_SOURCE_DIR "/face/settings_dialog_ids.h", error))
        << error;
    const DialogTemplate& t = kSettingsDialogTemplate;
    EXPECT_EQ(rc.dialog_id, IDD_SETTINGS);
    EXPECT_EQ(rc.style, static_cast<int64_t>(t.style));
    EXPECT_EQ(t.style & WS_VISIBLE, 0u);  // made hidden, shown by the export
    const int64_t rect[4] = {t.x, t.y, t.cx, t.cy};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rc.rect[i], rect[i]) << i;
    EXPECT_EQ(rc.caption, gbk_to_utf8(t.caption));
    EXPECT_EQ(rc.font_face, t.fontFace);
    EXPECT_EQ(rc.font_points, t.fontPoints);

    ASSERT_EQ(rc.controls.size(), t.itemCount);
    for (size_t i = 0; i < t.itemCount; ++i) {
        const ResourceScript::Control& c = rc.controls[i];
        const DialogItemTemplate& item = t.items[i];
        EXPECT_EQ(c.text, gbk_to_utf8(item.text)) << i;
        EXPECT_EQ(c.id, item.id) << i;
        EXPECT_EQ(c.class_name, item.className) << i;
        EXPECT_EQ(c.style, static_cast<int64_t>(item.style)) << i;
        const int64_t r[4] = {item.x, item.y, item.cx, item.cy};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(c.rect[k], r[k]) << i << " " << k;
    }
}

TEST(SettingsDialogResource, ControlsAreTheDialogsOwn) {
    // Every box the procedure reads is an automatic check box; OK is the default button.
    std::map<int, uint32_t> styles;
    for (size_t i = 0; i < kSettingsDialogTemplate.itemCount; ++i)
        styles[kSettingsDialogItems[i].id] = kSettingsDialogItems[i].style;
    for (int id : kAllBoxes) {
        ASSERT_TRUE(styles.count(id)) << id;
        EXPECT_EQ(styles[id] & BS_TYPEMASK, BS_AUTOCHECKBOX) << id;
    }
    EXPECT_EQ(styles[IDOK] & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(styles[IDCANCEL] & BS_TYPEMASK, BS_PUSHBUTTON);
}

// ---- the replay host's driver ----

using trawlex_replay::RecordingChoice;

TEST(SettingsDriverParse, RecordLists) {
    struct Case {
        const char* text;
        bool ok;
        bool all, storage, worklist, print, qr, other;
        const char* named;  // in the error
    };
    const Case cases[] = {
        {"storage,print", true, false, true, false, true, false, false, nullptr},
        {"all", true, true, false, false, false, false, false, nullptr},
        {" qr , other,worklist ", true, false, false, true, false, true, true, nullptr},
        {"storage,fax", false, false, false, false, false, false, false, "'fax'"},
        {"Storage", false, false, false, false, false, false, false, "'Storage'"},
        {"", false, false, false, false, false, false, false, "empty"},
        {"storage,", false, false, false, false, false, false, false, "empty"},
        {"storage,,qr", false, false, false, false, false, false, false, "empty"},
    };
    for (const Case& c : cases) {
        RecordingChoice choice;
        choice.save_images = true;
        std::string error;
        EXPECT_EQ(trawlex_replay::parse_record_list(c.text, choice, error), c.ok) << c.text;
        EXPECT_TRUE(choice.save_images) << c.text;
        if (c.ok) {
            EXPECT_EQ(choice.record_all, c.all) << c.text;
            EXPECT_EQ(choice.storage, c.storage) << c.text;
            EXPECT_EQ(choice.worklist, c.worklist) << c.text;
            EXPECT_EQ(choice.print, c.print) << c.text;
            EXPECT_EQ(choice.qr, c.qr) << c.text;
            EXPECT_EQ(choice.other, c.other) << c.text;
        } else {
            // A failed parse leaves the choice as it was.
            EXPECT_TRUE(choice.record_all) << c.text;
            EXPECT_NE(error.find(c.named), std::string::npos) << error;
        }
    }
}

class SettingsDriver : public SettingsDialog {};

TEST_F(SettingsDriver, AppliesAChoiceThroughTheDialog) {
    RecordingChoice choice;
    std::string error;
    ASSERT_TRUE(trawlex_replay::parse_record_list("storage,print", choice, error));
    ASSERT_TRUE(trawlex_replay::apply_recording_options(choice, &Trawlex_PlugIn_setting, error)) << error;
    EXPECT_EQ(static_cast<uint32_t>(g_recordMask), 0x05u);
    EXPECT_EQ(static_cast<int32_t>(g_saveImages), 0);
    EXPECT_EQ(g_settingsDialog, nullptr);

    // Back to every conversation, with the three flags; an open, toggled dialog is taken as it is.
    HWND dialog = open();
    click(dialog, IDC_RECORD_QR);
    RecordingChoice all;
    all.save_images = all.auto_log = all.simple = true;
    all.storage = true;  // ignored beside record_all
    ASSERT_TRUE(trawlex_replay::apply_recording_options(all, &Trawlex_PlugIn_setting, error)) << error;
    EXPECT_EQ(static_cast<uint32_t>(g_recordMask), 0x3fu);
    EXPECT_EQ(static_cast<int32_t>(g_saveImages), 1);
    EXPECT_EQ(static_cast<int32_t>(g_autoSaveLog), 1);
    EXPECT_EQ(static_cast<int32_t>(g_simpleRecord), 1);
    EXPECT_EQ(ticked(open()), (std::vector<int>{IDC_SAVE_IMAGES, IDC_RECORD_ALL, IDC_AUTO_SAVE_LOG, IDC_SIMPLE_RECORD}));
}

TEST_F(SettingsDriver, FailsWhenNoDialogOpens) {
    std::string error;
    EXPECT_FALSE(trawlex_replay::apply_recording_options(RecordingChoice(), nullptr, error));
    EXPECT_FALSE(error.empty());
    trawlex_layer::unregister_dialog_resource(g_module, IDD_SETTINGS);
    error.clear();
    EXPECT_FALSE(trawlex_replay::apply_recording_options(RecordingChoice(), &Trawlex_PlugIn_setting, error));
    EXPECT_NE(error.find("did not show"), std::string::npos) << error;
    trawlex_layer::register_dialog_resource(g_module, IDD_SETTINGS, &kSettingsDialogTemplate);
}

TEST_F(SettingsDriver, ADialogWithoutABoxIsReportedAndCancelled) {
    // The same dialog without its last box, "shortened account" (1010).
    DialogTemplate shorter = kSettingsDialogTemplate;
    shorter.itemCount -= 1;
    trawlex_layer::register_dialog_resource(g_module, IDD_SETTINGS, &shorter);
    std::string error;
    EXPECT_FALSE(trawlex_replay::apply_recording_options(RecordingChoice(), &Trawlex_PlugIn_setting, error));
    trawlex_layer::register_dialog_resource(g_module, IDD_SETTINGS, &kSettingsDialogTemplate);
    EXPECT_NE(error.find("1010"), std::string::npos) << error;
    EXPECT_EQ(trawlex_host::find_dialog(IDD_SETTINGS), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(g_recordMask), 0x3fu);
}

TEST_F(SettingsDriver, TheFormShowsTheDialogInUtf8AndTogglesByNumber) {
    // Boxes are numbered in the dialog's order: 1 save images, 2 every
    // conversation, 3 storage, ..., 9 shortened account.
    std::istringstream in("2\n3\n99\nok\n");
    std::ostringstream out;
    std::string error;
    EXPECT_EQ(trawlex_replay::run_settings_form(&Trawlex_PlugIn_setting, in, out, error),
              trawlex_replay::FormResult::Applied)
        << error;
    EXPECT_EQ(static_cast<uint32_t>(g_recordMask), 0x01u);
    const std::string shown = out.str();
    for (const char* text : {"参数设置", " 2. [x] 记录全部DICOM通讯", " 2. [ ] 记录全部DICOM通讯", " 3. [x] Store存储",
                             "仅仅记录指定DICOM通讯:", "胶片图像保存为 print_<顺序号>.jpg", "[确定]", "[取消]",
                             " 9. [ ] 简化记录", "No box 99."})
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
}

TEST_F(SettingsDriver, TheFormCancelsOnRequestAndAtTheEndOfInput) {
    for (const char* input : {"1\n2\ncancel\n", "1\n2\n"}) {
        std::istringstream in(input);
        std::ostringstream out;
        std::string error;
        EXPECT_EQ(trawlex_replay::run_settings_form(&Trawlex_PlugIn_setting, in, out, error),
                  trawlex_replay::FormResult::Cancelled)
            << error;
        EXPECT_EQ(static_cast<uint32_t>(g_recordMask), 0x3fu);
        EXPECT_EQ(static_cast<int32_t>(g_saveImages), 0);
        EXPECT_EQ(trawlex_host::find_dialog(IDD_SETTINGS), nullptr);
    }
}

TEST_F(SettingsDriver, TheFormTakesOkAndCancelInAnyCase) {
    struct Case {
        const char* input;
        trawlex_replay::FormResult result;
    } cases[] = {
        {"OK\n", trawlex_replay::FormResult::Applied},     {" Ok \r\n", trawlex_replay::FormResult::Applied},
        {"O\n", trawlex_replay::FormResult::Applied},      {"CANCEL\n", trawlex_replay::FormResult::Cancelled},
        {"Cancel\n", trawlex_replay::FormResult::Cancelled}, {"C\n", trawlex_replay::FormResult::Cancelled},
    };
    for (const Case& c : cases) {
        std::istringstream in(std::string("1\n") + c.input);
        std::ostringstream out;
        std::string error;
        EXPECT_EQ(trawlex_replay::run_settings_form(&Trawlex_PlugIn_setting, in, out, error), c.result) << c.input;
        EXPECT_EQ(out.str().find("No box"), std::string::npos) << c.input;
        EXPECT_EQ(static_cast<int32_t>(g_saveImages), c.result == trawlex_replay::FormResult::Applied ? 1 : 0) << c.input;
        g_saveImages = 0;
    }
}

TEST_F(SettingsDriver, TheFormWarnsWhileNothingIsToBeRecorded) {
    const char kWarning[] = "no record box is ticked: nothing will be recorded";
    // Unticking "every conversation" leaves no category: the form says so
    // until a category is ticked again.
    std::istringstream in("2\n3\n3\nok\n");
    std::ostringstream out;
    std::string error;
    EXPECT_EQ(trawlex_replay::run_settings_form(&Trawlex_PlugIn_setting, in, out, error),
              trawlex_replay::FormResult::Applied)
        << error;
    EXPECT_EQ(static_cast<uint32_t>(g_recordMask), 0u);
    const std::string shown = out.str();
    std::vector<size_t> forms, warnings;
    for (size_t at = shown.find("参数设置"); at != std::string::npos; at = shown.find("参数设置", at + 1)) forms.push_back(at);
    for (size_t at = shown.find(kWarning); at != std::string::npos; at = shown.find(kWarning, at + 1)) warnings.push_back(at);
    ASSERT_EQ(forms.size(), 4u) << shown;
    // Shown in the second form (after 2) and the fourth (after 3 twice), not in the first and third.
    ASSERT_EQ(warnings.size(), 2u) << shown;
    EXPECT_TRUE(warnings[0] > forms[1] && warnings[0] < forms[2]) << shown;
    EXPECT_GT(warnings[1], forms[3]) << shown;
}

TEST(SettingsDriverModule, DrivesThePluginModuleThroughItsExport) {
    // The plug-in as the host loads it: its own options, its own module handle
    // and resources, its export found by name.
    void* module = dlopen(TRAWLEX_BIN_DIR "/Trawlex_dicom.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
    auto setting = reinterpret_cast<trawlex_replay::SettingExport>(dlsym(module, "Trawlex_PlugIn_setting"));
    ASSERT_NE(setting, nullptr);
    ASSERT_NE(reinterpret_cast<void*>(setting), reinterpret_cast<void*>(&Trawlex_PlugIn_setting));

    RecordingChoice choice;
    std::string error;
    ASSERT_TRUE(trawlex_replay::parse_record_list("worklist,other", choice, error));
    ASSERT_TRUE(trawlex_replay::apply_recording_options(choice, setting, error)) << error;
    // The options set are the module's, not those of the core linked into this program.
    EXPECT_EQ(static_cast<uint32_t>(g_recordMask), 0x3fu);

    setting();
    HWND dialog = trawlex_host::find_dialog(IDD_SETTINGS);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(g_settingsDialog, nullptr);
    EXPECT_EQ(ticked(dialog), (std::vector<int>{IDC_RECORD_WORKLIST, IDC_RECORD_OTHER}));
    EXPECT_TRUE(trawlex_host::click(trawlex_host::dialog_control(dialog, IDCANCEL)));
    trawlex_host::pump_messages();
    EXPECT_EQ(trawlex_host::find_dialog(IDD_SETTINGS), nullptr);
    dlclose(module);
}

}  // namespace
