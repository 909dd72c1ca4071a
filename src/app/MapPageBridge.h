// CMapPageBridge: window.external of the map page. Every entry keeps the
// name the page calls; each forwards to the map window, and only while the
// map window shows the program's own page.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

class CGoogleMapDlg;

class CMapPageBridge : public QObject {
    Q_OBJECT
public:
    explicit CMapPageBridge(CGoogleMapDlg* dlg) : m_pDlg(dlg) {}

    Q_INVOKABLE QString JS2C_GetData();
    Q_INVOKABLE QStringList JS2C_GetDataList();
    Q_INVOKABLE QVariantList JS2C_GetGPSData();
    Q_INVOKABLE QString JS2C_GetJpgNum();
    Q_INVOKABLE QString JS2C_GetrecMidindx();
    Q_INVOKABLE void DebugView(const QString& text);
    Q_INVOKABLE void JS2C_OnClickCrashPoint(int file, int grid, int pos, int valid, double lat, double lng,
                                            double speed, double direction);
    Q_INVOKABLE QVariantList JS2C_GetGridData(const QString& gridIndex);
    Q_INVOKABLE void JS2C_OnInitHtml();
    Q_INVOKABLE void JS2C_OnInitConnect();
    Q_INVOKABLE QString JS2C_GetRelJpgNum();
    Q_INVOKABLE void JS2C_OnInvalidPos(bool show);
    Q_INVOKABLE bool JS2C_ConnectTest();
    Q_INVOKABLE bool JS2C_IsShow();
    Q_INVOKABLE QString JS2C_GetMarkName(int kind);
    Q_INVOKABLE QString JS2C_GetMapURL();

private:
    bool Allowed() const;
    CGoogleMapDlg* m_pDlg;
};
