// Default_Folder.ini: start-up read with its corrections, write-back at the
// end, and the round trip; the file is also read with an independent INI
// reader (python's configparser).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <sstream>

#include "app/DefaultFolderIni.h"

namespace {

std::string ReadAll(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller reads it. Opening truncates, so nothing of an earlier file
// survives.
void WriteAll(const std::string& p, const std::string& s) { std::ofstream(p) << s; }

// Every [section] key of the file as python's configparser reads it, as
// "section.key" -> value (keys lower-cased by that reader).
std::map<std::string, std::string> PyDump(const std::string& file) {
    QProcess py;
    // The arguments go as a list with no shell between, so the path needs no quoting. With
    // interpolation off, a "%" in a value is read as it stands.
    py.start("python3", {"-c",
                         "import configparser,sys\n"
                         "c=configparser.ConfigParser(interpolation=None)\n"
                         "c.read(sys.argv[1])\n"
                         "for s in c.sections():\n"
                         "  for k,v in c.items(s): print(s+'.'+k+'='+v)\n",
                         QString::fromStdString(file)});
    std::map<std::string, std::string> out;
    // False when python3 can't be started or runs past 30 seconds. The empty map then turns each
    // lookup into "<missing>", so the test fails rather than hangs.
    if (!py.waitForFinished(30000)) return out;
    std::istringstream in(py.readAllStandardOutput().toStdString());
    std::string line;
    while (std::getline(in, line)) {
        // Only the first "=" splits, so a value may hold more of them: "FolderPath.path=/a=b"
        // gives the value "/a=b".
        size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Keeps an absent key apart from an empty value, which matters where a test expects a path to be
// written as "".
std::string Get(const std::map<std::string, std::string>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? "<missing>" : it->second;
}

// GoogleTest builds a new fixture for each test, so each starts in its own empty folder with no
// ini file, and the folder goes away with the fixture.
class Settings : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path() const { return dir.filePath("Default_Folder.ini").toStdString(); }
};

TEST_F(Settings, FirstStartWithoutFileWritesDefaults) {
    CDefaultFolderIni ini(path());
    int failures = 0;
    ini.onWriteFailed = [&](uint32_t) { ++failures; };
    EXPECT_EQ(ini.ReadLanguageSetting(1041), 1041);
    // The pair holds the defaults, map first and then G-sensor. With no file to read, both are
    // taken and also written, as the dump below shows.
    ini.ReadSettings({0, 1});
    EXPECT_EQ(ini.m_bMapEnable, 0);
    EXPECT_EQ(ini.m_bGSensorEnable, 1);
    EXPECT_EQ(ini.m_nMapSelect, 0);
    EXPECT_EQ(ini.m_bShowGpsInfo, 0);
    EXPECT_TRUE(ini.m_strBackupFolder.empty());
    EXPECT_EQ(failures, 0);
    auto d = PyDump(path());
    EXPECT_EQ(Get(d, "GoogleMap.enable"), "0");
    EXPECT_EQ(Get(d, "GSensor.enable"), "1");
}

TEST_F(Settings, CorrectionsAtStart) {
    std::string backup = dir.filePath("backup").toStdString();
    QDir().mkpath(QString::fromStdString(backup));
    WriteAll(path(),
             "[GoogleMap]\r\nEnable=yes\r\nSelect=2\r\nShowInfo=1\r\n"
             "[GSensor]\r\nEnable=0\r\n[FolderPath]\r\nPath=" + dir.filePath("gone").toStdString() + "\r\n");
    CDefaultFolderIni ini(path());
    ini.m_nMapSelect = 0;
    ini.ReadSettings({0, 1});
    EXPECT_EQ(ini.m_bMapEnable, 0);
    // Dumped after the read, to show that the corrections reached the file and not only the
    // members.
    auto d = PyDump(path());
    EXPECT_EQ(Get(d, "GoogleMap.enable"), "0");  // "yes" corrected
    EXPECT_EQ(ini.m_nMapSelect, 0);                        // 2 keeps the choice
    EXPECT_EQ(ini.m_bShowGpsInfo, 1);
    EXPECT_EQ(ini.m_bGSensorEnable, 0);
    EXPECT_TRUE(ini.m_strBackupFolder.empty());  // a deleted folder is emptied
    EXPECT_EQ(Get(d, "FolderPath.path"), "");

    // An existing folder stays.
    ini.WriteFolderPath(QString::fromStdString(backup).toStdU16String());
    // This folder was made at the top of the test, unlike "gone", so the same read that emptied
    // the other path must leave this one.
    ini.ReadSettings({0, 1});
    EXPECT_EQ(ini.m_strBackupFolder, QString::fromStdString(backup).toStdU16String());
}

TEST_F(Settings, LanguageValues) {
    // "NULL" takes the caller's 1042, a value no other row expects, while unaccepted numbers and
    // plain text fall to 1033. 99999 doesn't fit 16 bits and must not come back wrapped as 34463.
    const struct { const char* text; uint16_t expect; } cases[] = {
        {"1041", 1041}, {"1033", 1033}, {"NULL", 1042}, {" 2052", 2052}, {"1040", 1033}, {"abc", 1033}, {"99999", 1033},
    };
    for (const auto& c : cases) {
        WriteAll(path(), std::string("[System]\nLanguageID=") + c.text + "\n");
        EXPECT_EQ(CDefaultFolderIni(path()).ReadLanguageSetting(1042), c.expect) << c.text;
    }
    // A missing key behaves like NULL.
    WriteAll(path(), "[System]\n");
    EXPECT_EQ(CDefaultFolderIni(path()).ReadLanguageSetting(1042), 1042);
}

TEST_F(Settings, WriteBackRoundTrip) {
    // Bit 1 of side is the map and bit 0 the G-sensor: side 2 is written as map "1", G-sensor "0".
    const struct { int side; int select; const char* map; const char* gs; const char* sel; } cases[] = {
        {0, 0, "0", "0", "0"}, {1, 1, "0", "1", "1"}, {2, 0, "1", "0", "0"}, {3, 1, "1", "1", "1"},
    };
    for (const auto& c : cases) {
        // Without this, a value left by the previous case could pass for one that WriteBack failed
        // to write.
        QFile::remove(QString::fromStdString(path()));
        CDefaultFolderIni ini(path());
        EXPECT_EQ(ini.WriteBack(c.side, c.select, 1041), 0);
        auto d = PyDump(path());
        EXPECT_EQ(Get(d, "GoogleMap.enable"), c.map);
        EXPECT_EQ(Get(d, "GSensor.enable"), c.gs);
        EXPECT_EQ(Get(d, "GoogleMap.select"), c.sel);
        EXPECT_EQ(Get(d, "System.languageid"), "1041");
        // What the next start reads.
        CDefaultFolderIni next(path());
        next.ReadSettings({0, 1});
        EXPECT_EQ(next.m_bMapEnable, (c.side & 2) ? 1 : 0);
        EXPECT_EQ(next.m_bGSensorEnable, (c.side & 1) ? 1 : 0);
        EXPECT_EQ(next.m_nMapSelect, c.select);
        // The fallback differs from the 1041 written above, so only a value read from the file can
        // pass.
        EXPECT_EQ(next.ReadLanguageSetting(1033), 1041);
    }
}

TEST_F(Settings, FailedWritesAreReported) {
    // A file path inside a missing folder cannot be written.
    CDefaultFolderIni ini(dir.filePath("no/such/dir/Default_Folder.ini").toStdString());
    std::vector<uint32_t> msgs;
    ini.onWriteFailed = [&](uint32_t id) { msgs.push_back(id); };
    // The result counts failed writes. The first failure doesn't end the run: all four are tried
    // and each is reported through the callback.
    EXPECT_EQ(ini.WriteBack(3, 0, 1033), 4);
    // An assertion that ends the test, since msgs[0] below must not be read from an empty vector.
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0], 310u);
    // The start-up read goes on with the defaults.
    ini.ReadSettings({0, 1});
    EXPECT_EQ(ini.m_bGSensorEnable, 1);
}

}  // namespace
