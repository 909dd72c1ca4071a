// One movie file as the source, and the message a failed opening shows once
// its wait dialog has closed.
#include "dialog_fixture.h"

namespace {

// Both cases run on one dialog, the movie first, so the refused file's -1 also shows that nothing
// of the movie's list is left.
TEST_F(Dialog, OneMovieFileOpensAsTheSource) {
    Start();
    Show();
    QString card = MakeCard({{"100MEDIA", 2}});
    const QString movie = card + "/DCIM/100MEDIA/REC1.MOV";
    struct Case {
        const char* what;
        QString file;
        // An index, not a count: 0 for a list of one file, -1 for an empty one.
        int last;  // m_nFileLast after it
        bool working;
    };
    const Case cases[] = {
        {"a movie the player admits", movie, 0, true},
        {"a file the player refuses", card + "/DCIM/100MEDIA/NOPE.MOV", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        traced.clear();
        dlg->m_cSourceKind = SOURCE_FILE;
        dlg->m_strMovieFile = c.file.toStdU16String();
        dlg->OpenSource(true);
        EXPECT_EQ(dlg->m_nFileLast, c.last);
        EXPECT_EQ(dlg->m_strStatus == u"Working", c.working);
        EXPECT_EQ(dlg->m_bSourceLoaded, c.working ? 1 : 0);
        EXPECT_EQ(dlg->m_nPlayState, 1);
        EXPECT_EQ(dlg->m_bPasswordBusy, 0);
        if (c.working) {
            EXPECT_EQ(dlg->m_nUiState, 10);
            ASSERT_EQ(dlg->m_vecSourcePaths.size(), 1u);
            EXPECT_EQ(QString::fromStdU16String(dlg->m_vecSourcePaths[0]), movie);
            // A second opening while it is open does nothing.
            const int loads = fake->loads.load();
            // The 0 alone would not prove that nothing ran, so the player's load count must stay
            // the same too.
            EXPECT_EQ(dlg->OpenFileSource(), 0);
            EXPECT_EQ(fake->loads.load(), loads);
            EXPECT_EQ(dlg->m_nFileLast, 0);
        } else {
            EXPECT_EQ(dlg->m_nUiState, 2);
            // Not while the opening runs: after it, by the timer.
            EXPECT_EQ(Traced("CKESTRADlg message 355"), 0);
            EXPECT_TRUE(uitest::PumpUntil([&] { return Traced("CKESTRADlg message 355") == 1; }, 3000));
        }
    }
}

TEST_F(Dialog, OpenErrorTimerMessages) {
    Start();
    Show();
    dlg->m_vecCardDrive = {u"/media/card"};
    struct Case {
        int code;
        int message;  // 0: none
    };
    // Codes 0 to 4 each have their message; 5 and -1 lie just outside that range and must show
    // none.
    const Case cases[] = {{0, 355}, {1, 314}, {2, 302}, {3, 357}, {4, 301}, {5, 0}, {-1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        traced.clear();
        dlg->StartOpenErrorTimer(c.code);
        // A fixed wait, since the cases without a message have no event to wait for; the timer
        // must fire within these 400 ms.
        uitest::Pump(400);
        int shown = 0;
        // Every id is looked up, so a wrong message fails as well: code 1 must trace 314 and none
        // of the other four.
        for (int id : {301, 302, 314, 355, 357})
            if (Traced("CKESTRADlg message " + std::to_string(id))) {
                EXPECT_EQ(id, c.message);
                ++shown;
            }
        EXPECT_EQ(shown, c.message ? 1 : 0);
    }
}

}  // namespace
