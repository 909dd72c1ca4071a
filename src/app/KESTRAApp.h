// The application object: one running instance per user, the UI language,
// and the main dialog run as the program's only message loop.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/langstring.h"

class CKESTRADlg;
class QLockFile;
class QLocalServer;

#pragma pack(push, 1)
struct UiLanguageEntry {
    const char16_t* name;
    uint16_t langId;
    uint32_t flag;  // non-zero: offered in the ToolBox's language list
};
#pragma pack(pop)

extern const UiLanguageEntry g_UiLanguages[2];

// The UI language id of the whole program. Reads and writes go to one atomic
// value, since worker threads look texts up while the UI may change it.
class UiLangIdField {
public:
    operator uint16_t() const { return platform::UiLangId(); }
    UiLangIdField& operator=(uint16_t id) {
        platform::SetUiLangId(id);
        return *this;
    }
};

class CKESTRAApp {
public:
    CKESTRAApp();
    ~CKESTRAApp();

    // Runs the whole program; always returns false.
    bool InitInstance();
    int ExitInstance();

    CKESTRADlg* m_pMainDlg = nullptr;
    UiLangIdField m_wLangID;

    // The single-instance lock; released after the main dialog (and its
    // settings write) is gone.
    void ReleaseInstance();

private:
    friend bool CheckSingleInstance();
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

extern CKESTRAApp theApp;

namespace prefs {
class Preferences;
}
// The program's own process-wide objects after the language table and the
// application object: an empty text, the preferences record and the point
// the G-sensor graph keeps while the mouse moves over it. Built once, in
// that order, by the first call (main makes it before anything else runs),
// and destroyed in the reverse order at exit. The player library builds its
// own (event registry, card file system, display adapters, sound output,
// password list) at their first use.
void BuildProcessObjects();
prefs::Preferences& ProcessPreferences();

// True when this process may run: it is the first instance, or the lock
// could not be made at all. Otherwise it asks the first instance to come to
// the front and returns false.
bool CheckSingleInstance();

// The name of the per-user lock and socket, and the title by which the
// first instance's window is found.
constexpr const char* kInstanceName = "MVK4630";
constexpr const char* kMainWindowTitle = "LXRViewer";
