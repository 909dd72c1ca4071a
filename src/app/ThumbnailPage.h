// The thumbnail page's arithmetic and the path lists of the folder and photo
// sources: four columns of square cells across the pane, as many rows as
// fit, the cell under a point, the page of a file, the caption rectangles,
// and the sorted, filtered path lists the page and the photo source show.
// No widgets: the main dialog draws with these.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace thumbs {

// A pane of W x H pixels: cell width c = W / 4, rows r = H / c. A pane
// narrower than 4 pixels, or lower than one cell, has no page at all
// (perPage 0): nothing below ever divides by it.
struct PageGeometry {
    int width = 0, height = 0;
    int cell = 0;     // c
    int rows = 0;     // r
    int perPage = 0;  // 4 r
    static PageGeometry Of(int width, int height);
    bool HasPage() const { return perPage > 0; }
    // The cell under a point of the pane, -1 outside the page (negative
    // points, right of the fourth column, below the last full row).
    int CellFromPoint(QPoint p) const;
    // Number of pages for a list of n entries (at least 1 when n > 0).
    int PageCount(int entries) const;
    // Page and cell of the 1-based file index; false without a page.
    bool PageOfFile(int fileIndex, int* page, int* cell) const;
    // Where a cell's picture of the given height lies: x = c (k mod 4) + 4,
    // y = c (k / 4) + (c - h) / 2, (c - 8) wide.
    QRect PictureRect(int cellIndex, int pictureHeight) const;
    // The three caption lines' rectangle of a cell whose picture is e high.
    QRect CaptionRect(int cellIndex, int pictureHeight) const;
};

// Height of a video cell's picture: c x 3 / 4 for 4:3 (code 2), else c / 1.744.
int VideoPictureHeight(int cell, int resolutionCode);
// Height of a photo scaled to the cell's width less 8; 0 for a photo of no width.
int PhotoPictureHeight(int cell, int imageWidth, int imageHeight);

// Ordinal (UTF-16 code unit), case-sensitive order, each path once.
std::vector<std::u16string> ListPathsSorted(std::vector<std::u16string> paths);
// The same, keeping only JPEG names.
std::vector<std::u16string> ListPhotosSorted(const std::vector<std::u16string>& paths);
// The name ends in ".jpg" or ".jpeg", any case.
bool IsJpegName(const std::u16string& name);
// A single folder expands to every file below it (directory links are not
// followed, so a loop ends); anything else stays as it is. Photos: sorted
// JPEG names only.
std::vector<std::u16string> ExpandSourcePaths(const std::vector<std::u16string>& paths, bool photos);

// A photo as a play-list entry (44 bytes, laid out like the player's):
// resolution 8, frame rate 255, no flags, no frames, and the file's
// last-write time as local date and time. A year outside 2000..2255 is
// stored as 0 (2000). False when the file has no status.
bool MakePhotoEntry(const std::u16string& path, uint8_t entry[44]);

// Bytes of a file, or of every file below a folder (links are not
// followed); 0 for what cannot be read.
int64_t BytesBelow(const std::u16string& path);

// The folder part of a path ("" for a bare name).
QString FolderOf(const QString& path);

}  // namespace thumbs
