#include "app/ThumbnailPage.h"

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/textconv.h"

namespace thumbs {

PageGeometry PageGeometry::Of(int width, int height) {
    PageGeometry g;
    g.width = std::max(0, width);
    g.height = std::max(0, height);
    g.cell = g.width / 4;
    g.rows = g.cell > 0 ? g.height / g.cell : 0;
    g.perPage = 4 * g.rows;
    return g;
}

int PageGeometry::CellFromPoint(QPoint p) const {
    if (!HasPage() || p.x() < 0 || p.y() < 0) return -1;
    const int col = p.x() / cell, row = p.y() / cell;
    // A pane whose width is not a multiple of 4 has a strip right of the
    // fourth column: it is no cell (not the first cell of the next row).
    if (col >= 4 || row >= rows) return -1;
    return row * 4 + col;
}

int PageGeometry::PageCount(int entries) const {
    if (!HasPage() || entries <= 0) return 0;
    return (entries + perPage - 1) / perPage;
}

bool PageGeometry::PageOfFile(int fileIndex, int* page, int* cellIndex) const {
    if (!HasPage() || fileIndex < 1) return false;
    const int p = (fileIndex - 1) / perPage;
    if (page) *page = p;
    if (cellIndex) *cellIndex = fileIndex - p * perPage - 1;
    return true;
}

QRect PageGeometry::PictureRect(int k, int h) const {
    return QRect(cell * (k % 4) + 4, cell * (k / 4) + (cell - h) / 2, std::max(0, cell - 8), std::max(0, h));
}

QRect PageGeometry::CaptionRect(int k, int e) const {
    const int left = cell * (k % 4) + 14;
    const int top = cell * (k / 4 + 1) - (cell - e) / 2 - 4;
    const int right = cell * (k % 4 + 1) + 4;
    const int bottom = cell * (k / 4 + 1) - 4;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

int VideoPictureHeight(int cell, int code) {
    if (cell <= 0) return 0;
    return code == 2 ? cell * 3 / 4 : static_cast<int>(cell / 1.744);
}

int PhotoPictureHeight(int cell, int w, int h) {
    if (cell <= 8 || w <= 0 || h <= 0) return 0;
    return static_cast<int>(static_cast<int64_t>(cell - 8) * h / w);
}

std::vector<std::u16string> ListPathsSorted(std::vector<std::u16string> paths) {
    // std::u16string compares code units, as the ordinal order wants.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

bool IsJpegName(const std::u16string& name) {
    const QString n = QString::fromStdU16String(name).toLower();
    return n.endsWith(QLatin1String(".jpg")) || n.endsWith(QLatin1String(".jpeg"));
}

std::vector<std::u16string> ListPhotosSorted(const std::vector<std::u16string>& paths) {
    std::vector<std::u16string> out;
    for (const auto& p : paths)
        if (IsJpegName(p)) out.push_back(p);
    return ListPathsSorted(std::move(out));
}

std::vector<std::u16string> ExpandSourcePaths(const std::vector<std::u16string>& paths, bool photos) {
    std::vector<std::u16string> out;
    if (paths.size() == 1 && QFileInfo(QString::fromStdU16String(paths[0])).isDir()) {
        // QDirIterator does not follow directory links unless told to.
        QDirIterator it(QString::fromStdU16String(paths[0]), QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) out.push_back(it.next().toStdU16String());
    } else {
        out = paths;
    }
    return photos ? ListPhotosSorted(out) : out;
}

bool MakePhotoEntry(const std::u16string& path, uint8_t e[44]) {
    std::memset(e, 0, 44);
    struct stat st;
    if (::stat(platform::WideToUtf8(path).c_str(), &st) != 0) return false;
    std::tm tm{};
    const time_t t = st.st_mtime;
    if (!localtime_r(&t, &tm)) return false;
    const int year = tm.tm_year + 1900;
    e[11] = 8;
    e[13] = 255;
    e[14] = (year >= 2000 && year <= 2255) ? uint8_t(year - 2000) : 0;
    e[15] = uint8_t(tm.tm_mon + 1);
    e[16] = uint8_t(tm.tm_mday);
    e[17] = uint8_t(tm.tm_hour);
    e[18] = uint8_t(tm.tm_min);
    e[19] = uint8_t(tm.tm_sec);
    return true;
}

int64_t BytesBelow(const std::u16string& path) {
    const QFileInfo fi(QString::fromStdU16String(path));
    if (path.empty() || !fi.exists()) return 0;
    if (!fi.isDir()) return fi.size();
    int64_t total = 0;
    QDirIterator it(fi.filePath(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink()) total += it.fileInfo().size();
    }
    return total;
}

QString FolderOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

}  // namespace thumbs
