#include "app/MapPageBridge.h"

#include "app/GoogleMapDlg.h"

bool CMapPageBridge::Allowed() const { return m_pDlg && m_pDlg->IsOwnPage(); }

QString CMapPageBridge::JS2C_GetData() { return Allowed() ? m_pDlg->JS2C_GetData() : QString(); }
QStringList CMapPageBridge::JS2C_GetDataList() { return Allowed() ? m_pDlg->JS2C_GetDataList() : QStringList(); }
QVariantList CMapPageBridge::JS2C_GetGPSData() { return Allowed() ? m_pDlg->JS2C_GetGPSData() : QVariantList(); }
QString CMapPageBridge::JS2C_GetJpgNum() { return Allowed() ? m_pDlg->JS2C_GetJpgNum() : QString(); }
QString CMapPageBridge::JS2C_GetrecMidindx() { return Allowed() ? m_pDlg->JS2C_GetrecMidindx() : QString(); }
void CMapPageBridge::DebugView(const QString& text) {
    if (Allowed()) m_pDlg->DebugView(text);
}
void CMapPageBridge::JS2C_OnClickCrashPoint(int file, int grid, int pos, int valid, double lat, double lng,
                                            double speed, double direction) {
    if (Allowed()) m_pDlg->JS2C_OnClickCrashPoint(file, grid, pos, valid, lat, lng, speed, direction);
}
QVariantList CMapPageBridge::JS2C_GetGridData(const QString& gridIndex) {
    return Allowed() ? m_pDlg->JS2C_GetGridData(gridIndex) : QVariantList{0u};
}
void CMapPageBridge::JS2C_OnInitHtml() {
    if (Allowed()) m_pDlg->JS2C_OnInitHtml();
}
void CMapPageBridge::JS2C_OnInitConnect() {
    if (Allowed()) m_pDlg->JS2C_OnInitConnect();
}
QString CMapPageBridge::JS2C_GetRelJpgNum() { return Allowed() ? m_pDlg->JS2C_GetRelJpgNum() : QString(); }
void CMapPageBridge::JS2C_OnInvalidPos(bool show) {
    if (Allowed()) m_pDlg->JS2C_OnInvalidPos(show);
}
bool CMapPageBridge::JS2C_ConnectTest() { return Allowed() && m_pDlg->JS2C_ConnectTest(); }
bool CMapPageBridge::JS2C_IsShow() { return Allowed() && m_pDlg->JS2C_IsShow(); }
QString CMapPageBridge::JS2C_GetMarkName(int kind) { return Allowed() ? m_pDlg->JS2C_GetMarkName(kind) : QString(); }
QString CMapPageBridge::JS2C_GetMapURL() { return Allowed() ? m_pDlg->JS2C_GetMapURL() : QString(); }
