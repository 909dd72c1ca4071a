// The language saved in Default_Folder.ini at the start, with a desktop in
// another one: every text of the window comes up in the saved language,
// the file list's column headers too.
#include "dialog_fixture.h"

#include <QTreeWidgetItem>

#include "app/KESTRAApp.h"
#include "controls/ColorListCtrl.h"
#include "platform/langstring.h"

namespace {

QString In(uint32_t id, uint16_t lang) {
    std::u16string s;
    return LoadStringByLang(s, nullptr, id, lang) ? QString::fromStdU16String(s) : QString();
}

TEST_F(Dialog, TheSavedLanguageReachesTheListHeadersAtStart) {
    struct KeepLanguage {
        uint16_t lang = theApp.m_wLangID;
        ~KeepLanguage() { theApp.m_wLangID = lang; }
    } keep;
    const uint32_t heads[4] = {234, 103, 170, 169};
    for (uint16_t lang : {uint16_t(1041), uint16_t(1031)}) {
        SCOPED_TRACE(lang);
        dlg.reset();
        theApp.m_wLangID = 1033;  // the desktop's
        std::ofstream(dir.filePath("Default_Folder.ini").toStdString()) << "[System]\nLanguageID=" << lang << "\n";
        Start();
        Show();
        ASSERT_EQ(uint16_t(theApp.m_wLangID), lang);
        ASSERT_EQ(dlg->m_FileList->columnCount(), 4);
        for (int c = 0; c < 4; ++c) {
            const QString want = In(heads[c], lang);
            ASSERT_FALSE(want.isEmpty());
            EXPECT_NE(want, In(heads[c], 1033)) << "the test cannot tell the languages apart";
            EXPECT_EQ(dlg->m_FileList->headerItem()->text(c), want) << "column " << c;
        }
    }
}

}  // namespace
