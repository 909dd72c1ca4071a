// The controls each UI state switches, and the job-UI-done message that
// gives the lists back and resumes or pauses the playback.
#include "controls/ColorListCtrl.h"
#include "dialog_fixture.h"
#include "sdk/KENotify.h"

namespace {

// The controls each UI state switches: 'o' on, 'x' off, '-' left as it was
// (checked from both sides).
TEST_F(Dialog, UiStatesSwitchTheirControls) {
    Start();
    Show();
    using namespace LayoutIds;
    const int ids[] = {kOpen, kPlay, kSnapshot, kStop, kToolBox, kDelete, kRepeat, kMapBtn, kGSensorBtn};
    struct Case {
        int code;
        const char* states;  // in the order of ids
    };
    const Case cases[] = {
        {0, "oxxx-xxoo"},  {2, "-xxx-xxxx"},  {3, "-oo--oooo"},  {7, "xxxoxxxoo"},
        {10, "oooo-oooo"}, {11, "xxx-xxxxx"}, {12, "-oooooooo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        for (bool before : {false, true}) {
            for (int id : ids) dlg->Control(id)->setEnabled(before);
            dlg->SetUIState(c.code);
            EXPECT_EQ(dlg->m_nUiState, c.code);
            for (size_t i = 0; i < std::size(ids); ++i) {
                const bool want = c.states[i] == '-' ? before : c.states[i] == 'o';
                EXPECT_EQ(dlg->Control(ids[i])->isEnabled(), want) << "control " << ids[i] << " from " << before;
            }
        }
    }
    // 7 also takes the lists away while the library's job runs.
    dlg->m_FileList->setEnabled(true);
    dlg->m_Grid->setEnabled(true);
    dlg->SetUIState(7);
    EXPECT_FALSE(dlg->m_FileList->isEnabled());
    EXPECT_FALSE(dlg->m_Grid->isEnabled());
}

TEST_F(Dialog, JobUiDoneGivesTheListsBack) {
    struct Case {
        const char* what;
        intptr_t lParam;
        bool playingBefore;
        int savedPlayState;
        bool playingAfter;
    };
    const Case cases[] = {
        {"1 while playing: paused", 1, true, 1, false},
        {"1 while paused: stays paused", 1, false, 1, false},
        {"0, playing before the job: plays again", 0, false, 0, true},
        {"0, paused before the job: stays paused", 0, false, 1, false},
        {"0 while playing: plays on", 0, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        Show();
        ASSERT_EQ(dlg->OpenFolder(MakeCard({{"100MEDIA", 2}})), 1);
        if (c.playingBefore) dlg->OnPlayPause();
        ASSERT_EQ(fake->playing, c.playingBefore);
        dlg->m_nSavedPlayState = c.savedPlayState;
        dlg->m_FileList->setEnabled(false);
        dlg->m_Grid->setEnabled(false);
        dlg->MessageWindow()->Post({WM_KESTRA_JOB_UI_DONE, 0, c.lParam, nullptr});
        uitest::Pump(50);
        EXPECT_EQ(fake->playing, c.playingAfter);
        EXPECT_EQ(dlg->m_nPlayState, c.playingAfter ? 0 : 1);
        EXPECT_TRUE(dlg->m_FileList->isEnabled());
        EXPECT_TRUE(dlg->m_Grid->isEnabled());
        dlg.reset();
    }
}

}  // namespace
