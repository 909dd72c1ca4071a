// What the main dialog tells the map page and the companion windows when the
// source goes away or playback changes state: the page's status (ready,
// pause, stop), the read-out and crash pins of a closed source, the G-sensor
// copy and user data, and the end of the program when its own folder went
// with a pulled card.
#include <QDir>
#include <QLabel>

#include "app/KESTRADlg.h"
#include "controls/VxSkinButton.h"
#include "platform/langstring.h"
#include "platform/trace.h"

using namespace LayoutIds;

// The page's "ready" of the transport: no position until the next sample,
// so the page draws nothing stale meanwhile.
void CKESTRADlg::MapStatusReady() {
    if (m_pGoogleMapDlg) m_pGoogleMapDlg->ResetPosition();
}

void CKESTRADlg::MapStatusPause() {
    if (m_pGoogleMapDlg) m_pGoogleMapDlg->SetStatusPause();
}

void CKESTRADlg::MapStatusStop() {
    if (m_pGoogleMapDlg) {
        m_pGoogleMapDlg->ResetPosition();
        m_pGoogleMapDlg->SetStatusStop();
    }
}

// After a grid click, a folder row's load or OPEN: the map starts again at
// the new file and draws its route.
void CKESTRADlg::FollowSourceOnMap() {
    CGoogleMapDlg* map = m_pGoogleMapDlg;
    if (!map) return;
    map->ResetPosition();
    map->m_bShown = map->JS2C_ConnectTest() ? 1 : 0;
    RefreshCrashMarks(true, false);
}

// ClearSource's part for the companions: no position, no map, no pins, no
// G-sensor block, no user data, repeat off.
void CKESTRADlg::ResetSourceCompanions() {
    m_GpsCur = CGpsReadout::NoSample();
    ShowGpsSample(m_GpsCur);
    if (CGoogleMapDlg* map = m_pGoogleMapDlg) {
        if (map->m_bPageReady) map->RunScript(QStringLiteral("ClearCrashPos()"));
        map->m_bNoMap = 1;
        map->m_bShown = 0;
        map->UpdateNoMapPicture();
    }
    m_Layout.SetButtonState(kRepeat, 0);
    if (CVxSkinButton* b = Button(kRepeat)) b->SetTooltipText(QString::fromStdU16String(LoadLangString(150)));
    m_pGSensorBlock.reset();
    m_GSensorInfo = GSensorBlockInfo{};
    m_UserData.Clear();
    if (m_nViewMode == 0) m_nSideWindows = 0;
    if (m_stcInfo) m_stcInfo->clear();
    SyncCompanionHosts();
}

// The card-lost handler's part: the read-out emptied and hidden, the map
// without a source. False when the program's own folder went with the card:
// it has said so and closes.
bool CKESTRADlg::ResetAfterCardLost() {
    m_pGSensorBlock.reset();
    m_GSensorInfo = GSensorBlockInfo{};
    m_GpsCur = CGpsReadout::NoSample();
    for (CPaintedText* t : {&m_GpsReadout.m_lng, &m_GpsReadout.m_lat, &m_GpsReadout.m_speed}) t->SetText(QStringLiteral(" "));
    ShowGpsInfo(0);
    if (CGoogleMapDlg* map = m_pGoogleMapDlg) {
        map->m_bShown = 0;
        map->ResetPosition();
    }
    ForgetRouteOnMap();
    m_UserData.Clear();
    SyncCompanionHosts();
    if (!m_szCurDir.isEmpty() && !QDir(m_szCurDir).exists()) {
        platform::Trace("CKESTRADlg: the current folder went with the card\n");
        ShowMessage(182, false);
        done(QDialog::Rejected);
        return false;
    }
    return true;
}

// In the one-pane view a folder row's click closes the companion windows.
void CKESTRADlg::CloseCompanionsForListClick() {
    if (m_nViewMode != 0) return;
    m_nSideWindows &= ~2;
    if (m_pGoogleMapDlg && m_pGoogleMapDlg->m_bMapOn) ShowMapWindow(0);
    m_nSideWindows &= ~1;
    if (m_pGSensorDlg) ShowGSensorWindow(0);
}

// After a relayout: the G-sensor window shown at its new place; a map with
// no file to show asks for its route again and gets none, so no route of an
// earlier source stays drawn. (A page not up yet draws its route when it
// reports its map.)
void CKESTRADlg::CompanionsAfterRelayout() {
    if (m_pGSensorDlg && m_Layout.m_gsensor.IsPresent()) {
        m_pGSensorDlg->show();
        m_pGSensorDlg->update();
    }
    ForgetRouteOnMap();
    if (m_pGoogleMapDlg && m_pGoogleMapDlg->m_bMapOn) m_pGoogleMapDlg->update();
}

// With no file open the map asks for its route again and gets none: the
// page takes its lines off and shows the panel in the map's place.
void CKESTRADlg::ForgetRouteOnMap() {
    CGoogleMapDlg* map = m_pGoogleMapDlg;
    if (!map || !map->m_bMapOn || !map->m_bPageReady) return;
    if (m_FileIndx_Cur >= 1 && m_pPlayer->IsOpen()) return;
    SyncCompanionHosts();
    map->UpdateGridLine(true, false);
}
