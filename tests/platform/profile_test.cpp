// INI files read and written with the private-profile rules.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/profile.h"

namespace {

using platform::GetPrivateProfileInt;
using platform::GetPrivateProfileString;
using platform::WritePrivateProfileString;

class ProfileTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestra-profile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ + "/Default_Folder.ini";
    }
    void TearDown() override {
        std::string cmd;
        unlink(file_.c_str());
        rmdir(dir_.c_str());
    }
    void Put(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
    std::string Text() {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::u16string Get(const char16_t* sec, const char16_t* key, const char16_t* def = u"NULL", size_t size = 260) {
        return GetPrivateProfileString(sec, key, def, size, file_);
    }
    bool Set(const char16_t* sec, const char16_t* key, const char16_t* value) {
        std::u16string k = key ? key : u"", v = value ? value : u"";
        return WritePrivateProfileString(sec, key ? &k : nullptr, value ? &v : nullptr, file_);
    }
    std::string dir_, file_;
};

TEST_F(ProfileTest, ReadingFollowsTheProfileRules) {
    Put("; settings\r\n[System]\r\nLanguageID = 1041 \r\n[googlemap]\nENABLE=yes\nSelect=\"1\"\n"
        "ShowInfo=12abc\nBad=abc\n[FolderPath]\nPath=/media/card/backup/\n");
    struct Case {
        const char16_t *sec, *key, *expect;
    };
    const Case cases[] = {
        {u"System", u"LanguageID", u"1041"},       // blanks around the value dropped
        {u"GoogleMap", u"Enable", u"yes"},          // section and key without regard to case
        {u"GoogleMap", u"Select", u"1"},            // enclosing quotes removed
        {u"GoogleMap", u"Missing", u"NULL"},        // default
        {u"Nowhere", u"Enable", u"NULL"},
        {u"FolderPath", u"Path", u"/media/card/backup/"},
    };
    for (const auto& c : cases) EXPECT_EQ(Get(c.sec, c.key), std::u16string(c.expect));
    EXPECT_EQ(Get(u"FolderPath", u"Path", u"", 7), u"/media");  // cut to the buffer
    EXPECT_EQ(GetPrivateProfileInt(u"GoogleMap", u"ShowInfo", 5, file_), 12);
    EXPECT_EQ(GetPrivateProfileInt(u"GoogleMap", u"Bad", 5, file_), 0);
    EXPECT_EQ(GetPrivateProfileInt(u"GoogleMap", u"None", 5, file_), 5);
    EXPECT_EQ(GetPrivateProfileInt(u"System", u"LanguageID", 0, file_), 1041);
}

TEST_F(ProfileTest, MissingFileReadsAsDefaultsAndFirstWriteCreatesIt) {
    EXPECT_EQ(Get(u"System", u"LanguageID"), u"NULL");
    EXPECT_EQ(GetPrivateProfileInt(u"GSensor", u"Enable", 1, file_), 1);
    ASSERT_TRUE(Set(u"GSensor", u"Enable", u"0"));
    EXPECT_EQ(Get(u"GSensor", u"Enable"), u"0");
}

TEST_F(ProfileTest, WritesKeepEverythingElse) {
    Put("; keep me\r\n[System]\r\nLanguageID=1033\r\n\r\n[GoogleMap]\r\nEnable=1\r\nSelect=0\r\n");
    ASSERT_TRUE(Set(u"system", u"languageid", u"1041"));  // replaced in place, stored spelling kept
    ASSERT_TRUE(Set(u"System", u"Extra", u"x"));           // appended to its section
    ASSERT_TRUE(Set(u"GSensor", u"Enable", u"1"));         // new section at the end
    ASSERT_TRUE(Set(u"GoogleMap", u"Select", nullptr));    // key removed
    EXPECT_EQ(Text(),
              "; keep me\r\n[System]\r\nLanguageID=1041\r\nExtra=x\r\n\r\n[GoogleMap]\r\nEnable=1\r\n"
              "[GSensor]\r\nEnable=1\r\n");
    ASSERT_TRUE(Set(u"GoogleMap", nullptr, nullptr));  // section removed
    EXPECT_EQ(Get(u"GoogleMap", u"Enable"), u"NULL");
    EXPECT_EQ(Get(u"GSensor", u"Enable"), u"1");
    EXPECT_EQ(Get(u"System", u"LanguageID"), u"1041");
}

TEST_F(ProfileTest, UnicodeValuesRoundTrip) {
    ASSERT_TRUE(Set(u"FolderPath", u"Path", u"/media/カード/备份/"));
    EXPECT_EQ(Get(u"FolderPath", u"Path"), u"/media/カード/备份/");
}

TEST_F(ProfileTest, FailedWriteReportsFailureAndKeepsTheFile) {
    Put("[System]\r\nLanguageID=1033\r\n");
    std::string bad = dir_ + "/no/such/dir/x.ini";
    std::u16string k = u"LanguageID", v = u"1041";
    EXPECT_FALSE(WritePrivateProfileString(u"System", &k, &v, bad));
    EXPECT_EQ(Get(u"System", u"LanguageID"), u"1033");
}

}  // namespace
