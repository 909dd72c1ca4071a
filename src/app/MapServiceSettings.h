// Where the map lives: the tile address of the map, the tile address of the
// second map, and the service's home address that the reachability check
// asks. All three are settings in Default_Folder.ini, [GoogleMap], so that a
// user can point the program at another tile server (or one that needs a
// key in its address) without a rebuild. Nothing here is ever traced: a tile
// address may carry a key.
#pragma once

#include <string>

struct MapServiceSettings {
    std::string tileUrl;    // Leaflet template, {z}/{x}/{y}
    std::string tileUrl2;   // the second map's template
    std::string homeUrl;    // asked by the reachability check
    int showInfo = 0;       // [GoogleMap] ShowInfo, the map window's first map_showInfo

    static constexpr const char* kDefaultTileUrl = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
    static constexpr const char* kDefaultTileUrl2 = "https://tile.opentopomap.org/{z}/{x}/{y}.png";
    static constexpr const char* kDefaultHomeUrl = "https://tile.openstreetmap.org/";

    // [GoogleMap] TileUrl, TileUrl2, HomeUrl and ShowInfo of the file
    // (empty: the program's Default_Folder.ini); a missing or empty key
    // gives the default.
    static MapServiceSettings Read(const std::string& iniPath = {});
};
