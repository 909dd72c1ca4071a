/*
 * Builds the message in one pass over the language string, so a percent sign inside the drive text
 * is not expanded again.
 */
#include "tools/ToolBoxReport.h"

#include "platform/langstring.h"

std::u16string ToolBoxReport::Text() const {
    if (stringId == 0) return {};
    const std::u16string text = LoadLangString(stringId);
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Tested before the bare %c, so a mount point replaces the colon and backslash too.
        if (text.compare(i, 4, u"%c:\\") == 0) {
            out += drive;
            i += 3;
        } else if (text.compare(i, 2, u"%c") == 0) {
            out += drive;
            ++i;
        } else if (text.compare(i, 2, u"%%") == 0) {
            out += u'%';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}
