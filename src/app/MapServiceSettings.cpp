#include "app/MapServiceSettings.h"

#include <QString>

#include "app/DefaultFolderIni.h"
#include "platform/profile.h"

namespace {
std::string ReadKey(const std::string& file, const char16_t* key, const char* def) {
    std::u16string v = platform::GetPrivateProfileString(u"GoogleMap", key, u"", 2048, file);
    if (v.empty()) return def;
    return QString::fromStdU16String(v).trimmed().toStdString();
}
}  // namespace

MapServiceSettings MapServiceSettings::Read(const std::string& iniPath) {
    const std::string file = iniPath.empty() ? CDefaultFolderIni::DefaultPath() : iniPath;
    MapServiceSettings s;
    s.tileUrl = ReadKey(file, u"TileUrl", kDefaultTileUrl);
    s.tileUrl2 = ReadKey(file, u"TileUrl2", kDefaultTileUrl2);
    s.homeUrl = ReadKey(file, u"HomeUrl", kDefaultHomeUrl);
    s.showInfo = int(platform::GetPrivateProfileInt(u"GoogleMap", u"ShowInfo", 0, file));
    return s;
}
