#include "tools/ToolBoxReport.h"

#include "platform/langstring.h"

std::u16string ToolBoxReport::Text() const {
    if (stringId == 0) return {};
    std::u16string text = LoadLangString(stringId);
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u'c') {
            if (driveChar) out += driveChar;
            ++i;
        } else if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u'%') {
            out += u'%';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}
