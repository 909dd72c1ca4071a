// The main dialog refuses a new source while one is being loaded. A load
// runs the player's list calls on a wait dialog's worker while the UI thread
// keeps handling input in the dialog's nested loop; a folder-row click, OPEN
// or a drop meanwhile would start a second load on the same player from
// another thread. m_bPasswordBusy is raised for the whole of such a load.
#include "app/KESTRADlg.h"
#include "platform/trace.h"

bool CKESTRADlg::SourceChangeRefused(const char* road) const {
    if (!m_bPasswordBusy) return false;
    platform::Trace("CKESTRADlg: %s refused while a source loads\n", road ? road : "");
    return true;
}
