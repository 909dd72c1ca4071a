// The preferences unit: config.ini as Python's configparser reads it, the
// snapshot folder, the language table, and language modules that are only
// ever listed: inotify proves that no planted "<locale>.dll" is opened.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <fstream>

#include "app/Preferences.h"
#include "card/card_test_util.h"
#include "platform/langstring.h"

using cardtest::RunTool;
using cardtest::TempDir;
using namespace prefs;

namespace {

// Sets a locale variable for one test and restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive the change. The comma puts both assignments under the if, and m_had tells a
        // variable that was unset from one that was empty.
        if (const char* old = getenv(name)) m_old = old, m_had = true;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (m_had) setenv(m_name.c_str(), m_old.c_str(), 1);
        else unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        program = dir.path() + "/bin";
        config = dir.path() + "/config";
        mkdir(program.c_str(), 0755);
        mkdir(config.c_str(), 0755);
    }
    void TearDown() override {
        for (const std::string& d : {program, config}) {
            std::string out;
            RunTool({"rm", "-rf", d}, out);
        }
    }
    // The bytes are on disk before chmod runs, since the temporary stream closes at the end of its
    // statement. Mode 0 makes an open fail for an ordinary user, but not for root. The literal is
    // split because E is a hex digit and would otherwise join the \x7f escape.
    void Plant(const std::string& name, const std::string& bytes = "\x7f" "ELF garbage", mode_t mode = 0) {
        std::ofstream(program + "/" + name, std::ios::binary) << bytes;
        chmod((program + "/" + name).c_str(), mode);
    }
    std::string Ini() { return config + "/config.ini"; }
    TempDir dir;
    std::string program, config;
    // As a member this is set before SetUp and restored after TearDown, so the locale of whoever
    // runs the tests cannot sway a result.
    ScopedEnv lang{"LANGUAGE", "en_US"};
};

}  // namespace

TEST(LanguageTable, FortyRowsInOrder) {
    size_t n = 0;
    while (kUiLanguageTable[n].id != 0) ++n;
    ASSERT_EQ(n, 40u);
    for (size_t i = 0; i < n; ++i) {
        // Both resource ids rise by one per row, so row 8 must hold 22788 and 22358. A row
        // inserted or moved without renumbering fails here.
        EXPECT_EQ(kUiLanguageTable[i].resourceId, 22780 + i);
        EXPECT_EQ(kUiLanguageTable[i].resourceId2, 22350 + i);
        // In the table itself only English is marked available; other languages depend on the
        // modules found in the folder.
        EXPECT_EQ(kUiLanguageTable[i].available, kUiLanguageTable[i].id == 1033 ? 1u : 0u);
        for (size_t j = 0; j < i; ++j) EXPECT_NE(kUiLanguageTable[i].id, kUiLanguageTable[j].id);
    }
    struct Row {
        size_t index;
        uint16_t id;
        const char16_t* locale;
        uint32_t cp;
    };
    // Samples from the first row to the last, index 39 of 40. Locale names are compared exactly as
    // spelled here.
    const Row rows[] = {{0, 14337, u"ar_AE", 1256}, {8, 1033, u"en_US", 1252}, {9, 1034, u"es_ES_T", 1252},
                        {19, 1041, u"jp_JP", 932},  {23, 1082, u"mt_MT", 1254}, {37, 2052, u"zh_CN", 936},
                        {39, 1066, u"vi_VN", 1258}};
    for (const Row& r : rows) {
        EXPECT_EQ(kUiLanguageTable[r.index].id, r.id);
        EXPECT_EQ(std::u16string(kUiLanguageTable[r.index].locale), r.locale);
        EXPECT_EQ(kUiLanguageTable[r.index].codePage, r.cp);
    }
}

TEST_F(PreferencesTest, ConfigIniAsConfigparserReadsIt) {
    Preferences p;
    // No file named kestra exists; Init only needs the path, from which the program folder is
    // taken with its closing slash.
    ASSERT_TRUE(p.Init(program + "/kestra", config));
    struct stat st {};
    ASSERT_EQ(stat((config + "/SnapShot").c_str(), &st), 0) << "the snapshot folder is made";
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(p.m_strSnapshotFolder, config + "/SnapShot/");
    EXPECT_EQ(p.m_strProgramFolder, program + "/");

    ASSERT_TRUE(WriteProfileInt(kSection, u"ImageSaveType", 3, Ini()));
    ASSERT_TRUE(WriteProfileInt(kSection, u"Langs", 1, Ini()));
    ASSERT_TRUE(WriteProfileInt(kSection, u"Language", -2, Ini()));
    ASSERT_TRUE(WriteUpdateRun(config));
    ASSERT_TRUE(WriteProfileStringA(u"Other", u"Name", "Zoë", Ini()));
    std::string out;
    // configparser matches section names by exact case but keys in any case, and by default it
    // raises an error on a repeated section or key. The read therefore also proves that the
    // separate writes above did not duplicate either.
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import configparser,sys\n"
                       "c=configparser.ConfigParser()\n"
                       "c.read(sys.argv[1],encoding='utf-8')\n"
                       "z=c['ZaviriZid']\n"
                       "print(z['ImageSaveType'],z['Langs'],z['Language'],z['UpdateRun'],c['Other']['Name'])",
                       Ini()},
                      out),
              0)
        << out;
    EXPECT_EQ(out, "3 1 -2 YES Zoë\n");

    // Init is not called on q, so the three values below can only come from LoadConfig reading the
    // file.
    Preferences q;
    q.m_strConfigFolder = config + "/";
    q.LoadConfig(Ini());
    EXPECT_EQ(q.m_nImageSaveType, 3);
    EXPECT_EQ(q.m_nLangs, 1);
    EXPECT_EQ(q.m_nLanguage, -2);
    EXPECT_EQ(ReadProfileStringA(u"other", u"NAME", Ini(), "-"), "Zoë");
    EXPECT_EQ(ReadProfileString(kSection, u"missing", Ini(), u"def"), u"def");
}

TEST_F(PreferencesTest, HandWrittenConfigIsRead) {
    // Mixed case, blanks around one equals sign, a comment line and CRLF ends must all be
    // accepted; a carriage return must not spoil a number.
    std::ofstream(Ini()) << "; written by hand\r\n[zaviriZID]\r\nimagesavetype = 2\r\nLANGS=1\r\nLanguage=3\r\n";
    Preferences p;
    ASSERT_TRUE(p.Init(program + "/kestra", config));
    EXPECT_EQ(p.m_nImageSaveType, 2);
    EXPECT_EQ(p.m_nLangs, 1);
    // The chosen index stays 3 even though English is in use, so the choice takes effect once the
    // module turns up.
    EXPECT_EQ(p.m_nLanguage, 3);
    // Russian has a string table but no module was found: English.
    EXPECT_EQ(p.m_wLangId, 1033);
    // Planted after p was set up, hence a second object with an Init of its own. The file is
    // garbage: its name alone makes Russian selectable.
    Plant("ru_RU.dll");
    Preferences q;
    ASSERT_TRUE(q.Init(program + "/kestra", config));
    EXPECT_EQ(q.m_wLangId, 1049);
    std::u16string text;
    ASSERT_TRUE(q.LoadResString(text, 147));
    std::u16string russian;
    // The expected text is fetched by language id directly, without passing through Preferences.
    ASSERT_TRUE(LoadStringByLang(russian, nullptr, 147, 1049));
    EXPECT_EQ(text, russian);
}

TEST_F(PreferencesTest, ModulesAreListedNeverOpened) {
    Plant("en_US.dll");  // unreadable
    Plant("EN_us.dll");
    Plant("De_dE.dll");
    Plant("zh_TW.DLL");
    Plant("fr_FR.txt");
    Plant("xx_XX.dll");
    mkdir((program + "/it_IT.dll").c_str(), 0755);

    // Non-blocking, so that the read loop below ends when the queue is empty instead of waiting
    // for another event.
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    // The watch starts after the planting, whose own opens would otherwise be counted.
    ASSERT_GE(inotify_add_watch(in, program.c_str(), IN_OPEN | IN_ACCESS), 0);

    Preferences p;
    ASSERT_TRUE(p.Init(program + "/kestra", config));
    EXPECT_TRUE(p.IsAvailable(1033));
    EXPECT_TRUE(p.IsAvailable(1031)) << "the locale in other cases";
    EXPECT_TRUE(p.IsAvailable(1028)) << "the extension in capitals";
    EXPECT_FALSE(p.IsAvailable(1036)) << "not a .dll";
    EXPECT_FALSE(p.IsAvailable(1040)) << "a folder";
    EXPECT_FALSE(p.IsAvailable(1049));
    p.SetLanguage(1031);
    EXPECT_EQ(p.m_wLangId, 1031);
    std::u16string text, german;
    ASSERT_TRUE(p.LoadResString(text, 101));
    ASSERT_TRUE(LoadStringByLang(german, nullptr, 101, 1031));
    EXPECT_EQ(text, german);
    p.SetLanguage(1033);
    EXPECT_EQ(p.m_wLangId, 1033);
    // English uses no module, even with en_US.dll in the folder, so the German one must be let go.
    EXPECT_EQ(p.m_wModuleLang, 0);
    // A repeated scan, still under the watch, must not open a file either.
    p.ScanLanguageModules(program, true);

    // Every open in the folder: the folder itself is listed, no file opened.
    alignas(inotify_event) char buf[4096];
    std::vector<std::string> opened;
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0) {
        // One read may return several records of varying size, so each step is the header plus
        // that record's len, which includes the padding after the name. Events on the watched
        // folder itself have len 0 and are passed over.
        for (char* q = buf; q < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(q);
            if (e->len && !(e->mask & IN_ISDIR)) opened.push_back(e->name);
            q += sizeof(inotify_event) + e->len;
        }
    }
    close(in);
    // The message is only evaluated on failure, when the list has a first element.
    EXPECT_TRUE(opened.empty()) << opened.front();
}

TEST_F(PreferencesTest, LanguageChoices) {
    struct Case {
        const char* what;
        const char* modules;  // planted, comma-free single name or ""
        const char* locale;   // the user's locale
        int langs, language;
        uint16_t expect;
        int index;
    };
    // With langs 0 the locale decides and the language index is overwritten: zh_TW turns 0 into 2.
    // With langs 1 the given index decides. A missing module changes the language to 1033 but
    // leaves the index, as in the last row, which keeps 3.
    const Case cases[] = {
        {"no modules: only English", "", "ja_JP", 0, 0, 1033, 0},
        {"Traditional Chinese from the locale", "zh_TW.dll", "zh_TW", 0, 0, 1028, 2},
        {"Simplified Chinese from the locale", "zh_CN.dll", "zh_CN", 0, 0, 2052, 1},
        {"the locale, its module missing", "", "zh_TW", 0, 0, 1033, 2},
        {"index 1 chosen", "zh_CN.dll", "de_DE", 1, 1, 2052, 1},
        {"index 3 without its module", "", "de_DE", 1, 3, 1033, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        // Each case starts with an empty folder, or a module from the case before would still be
        // found.
        RunTool({"rm", "-rf", program}, out);
        mkdir(program.c_str(), 0755);
        if (*c.modules) Plant(c.modules);
        ScopedEnv env("LANGUAGE", c.locale);
        Preferences p;
        p.m_strModuleFolder = program + "/";
        p.m_nLangs = c.langs;
        p.m_nLanguage = c.language;
        p.ApplyLanguageSetting();
        EXPECT_EQ(p.m_wLangId, c.expect);
        EXPECT_EQ(p.m_nLanguage, c.index);
    }
}

TEST_F(PreferencesTest, SetLanguageFallsBackToEnglish) {
    ScopedEnv env("LANGUAGE", "ja_JP");
    Preferences p;
    p.m_strModuleFolder = program + "/";
    p.SetLanguage(1041);
    EXPECT_EQ(p.m_wLangId, 1033) << "Japanese has no module";
    EXPECT_TRUE(p.IsAvailable(1033));
    EXPECT_FALSE(p.IsAvailable(1041));
    // A module for a language the program has no texts for selects nothing.
    Plant("et_EE.dll");
    // et_EE.dll was planted after SetLanguage had run, so the folder is scanned again.
    p.ScanLanguageModules(program, true);
    EXPECT_TRUE(p.IsAvailable(1061));
    // Being available is not enough: 1061 has a module but no texts, so selecting it fails and
    // SetLanguage ends at English.
    EXPECT_FALSE(p.SelectLanguage(program, 1061));
    p.SetLanguage(1061);
    EXPECT_EQ(p.m_wLangId, 1033);
    std::u16string text, english;
    ASSERT_TRUE(Preferences::LoadResStringLang(text, 101, 1061));
    ASSERT_TRUE(LoadStringByLang(english, nullptr, 101, 1033));
    EXPECT_EQ(text, english) << "a language without texts falls back to English";
}

TEST_F(PreferencesTest, AnUnknownIndexLeavesTheLanguageAlone) {
    Plant("de_DE.dll");
    Preferences p;
    p.m_strModuleFolder = program + "/";
    p.SetLanguage(1031);
    ASSERT_EQ(p.m_wLangId, 1031);
    // Index 7 matches no language. The fixture's locale is en_US, so a fall back to the locale or
    // to English would show as 1033 instead of the 1031 set before.
    std::ofstream(Ini()) << "[ZaviriZid]\nLangs=1\nLanguage=7\n";
    p.m_strConfigFolder = config + "/";
    p.LoadConfig(Ini());
    p.ApplyLanguageSetting();
    EXPECT_EQ(p.m_wLangId, 1031);
    EXPECT_EQ(p.m_wModuleLang, 1031);
    EXPECT_EQ(p.m_nLanguage, 7);
}
