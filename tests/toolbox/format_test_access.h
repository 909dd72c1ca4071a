// The tests' way to the ToolBox's seams: the drive lister, the old-password
// probe, and what the speed test reported and the progress it showed.
#pragma once

#include "tools/FormatDlg.h"

struct CFormatDlg::TestAccess {
    static void SetDriveLister(std::function<std::vector<std::string>()> lister) { CFormatDlg::SetDriveLister(std::move(lister)); }
    static void SetOldPasswordProbe(OldPasswordProbe probe) { CFormatDlg::SetOldPasswordProbe(std::move(probe)); }
    static QString LastSpeedResult(const CFormatDlg& d) { return d.m_strSpeedResult; }
    static int ProgressCalls(const CFormatDlg& d) { return d.m_nProgressCalls; }
    static int ProgressMax(const CFormatDlg& d) { return d.m_nProgressMax; }
};
