// The tests' way to the main dialog's seams: the screen size the layout
// takes, and the hooks that stand in for a network, the source dialog, the
// questions, the backup folder's choice and the KML writer.
#pragma once

#include <QSize>

#include "app/KESTRADlg.h"

struct CKESTRADlg::TestAccess {
    static void SetScreenSize(CKESTRADlg& d, QSize s) { d.m_screenOverride = s; }
    static auto& NetworkUp(CKESTRADlg& d) { return d.m_fnNetworkUp; }
    static auto& RunSourceDialog(CKESTRADlg& d) { return d.m_fnRunSourceDialog; }
    static auto& Confirm(CKESTRADlg& d) { return d.m_fnConfirm; }
    static auto& ChooseBackupFolder(CKESTRADlg& d) { return d.m_fnChooseBackupFolder; }
    static auto& StartKmlExport(CKESTRADlg& d) { return d.m_fnStartKmlExport; }
};
using DlgTest = CKESTRADlg::TestAccess;
