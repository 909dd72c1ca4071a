// Expected KML bytes built from the format's template, and GPS records
// built from their byte layout: written here, independent of the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A stored 32-byte GPS record built from its byte layout (big-endian).
std::string GpsRec(char status, uint16_t latI, uint16_t latF, uint8_t latD, char ns, uint16_t lonI,
                   uint16_t lonF, uint8_t lonD, char ew, uint16_t frame = 0) {
    std::string r(32, '\0');
    auto be16 = [&r](size_t at, uint16_t v) {
        r[at] = static_cast<char>(v >> 8);
        r[at + 1] = static_cast<char>(v & 0xFF);
    };
    be16(0, frame);
    r[2] = status;
    be16(3, latI);
    be16(5, latF);
    r[7] = static_cast<char>(latD);
    r[8] = ns;
    be16(9, lonI);
    be16(11, lonF);
    r[13] = static_cast<char>(lonD);
    r[14] = ew;
    return r;
}

// The file as the format lays it out, line by line, each ending CR LF.
std::string ExpectedKml(const std::string& titleEscaped, const std::string& href,
                        const std::vector<std::string>& positionLines) {
    std::vector<std::string> lines = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<kml xmlns='http://www.opengis.net/kml/2.2'>",
        "<Document>",
        "<Folder>",
        "<Placemark>",
        "<visibility>1</visibility>",
        "<name>" + titleEscaped + "</name>",
        "<description>" + titleEscaped + "</description>",
        "<Style>",
        "<IconStyle>",
        "<Icon>",
        "<href>" + href + "</href>",
        "<w>48</w>",
        "<h>48</h>",
        "</Icon>",
        "</IconStyle>",
        "<geomScale>10</geomScale>",
        "<geomColor>ff0045ff</geomColor>",
        "</Style>",
        "<LineString>",
        "<coordinates>",
    };
    for (const auto& p : positionLines) lines.push_back(p);
    for (const char* l : {"</coordinates>", "</LineString>", "</Placemark>", "</Folder>", "</Document>", "</kml>"})
        lines.push_back(l);
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

}  // namespace
