// The page's arithmetic and the path lists, as tables of cases: panes of
// awkward sizes, points on and off the page, resolution codes, names, a
// folder tree with a link loop, photo dates out of the year byte's range.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>

#include "app/ThumbnailPage.h"

using thumbs::PageGeometry;

TEST(PageGeometry, CellUnderAPoint) {
    struct Case {
        int w, h, x, y, cell;
    } cases[] = {
        {1280, 720, 330, 350, 5},    // c = 320, r = 2: the second cell of the second row
        {1280, 720, 0, 0, 0},
        {1280, 720, 1279, 639, 7},   // the last cell of the page
        {1280, 720, 1279, 640, -1},  // below the last full row
        {1280, 720, -1, 10, -1},     // negative points are not the first column
        {1280, 720, 10, -1, -1},
        {1283, 720, 1281, 10, -1},   // right of the fourth column (W not a multiple of 4)
        {1283, 720, 1279, 10, 3},
        {3, 720, 0, 0, -1},          // narrower than 4 pixels: no cells
        {1000, 200, 10, 10, -1},     // wider than four times its height: no full row
        {400, 400, 399, 399, 15},    // 4 x 4
        {0, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.x << "," << c.y);
        EXPECT_EQ(PageGeometry::Of(c.w, c.h).CellFromPoint({c.x, c.y}), c.cell);
    }
}

TEST(PageGeometry, PagesOfAListAndThePageOfAFile) {
    struct Case {
        int w, h, entries, pages, file, page, cell;
        bool has;
    } cases[] = {
        {1280, 720, 16, 2, 9, 1, 0, true},   // 8 a page
        {1280, 720, 8, 1, 8, 0, 7, true},
        {1280, 720, 17, 3, 17, 2, 0, true},
        {1280, 720, 0, 0, 1, 0, 0, true},
        {1000, 200, 16, 0, 1, 0, 0, false},  // r = 0: never a division by 4 r
        {3, 100, 16, 0, 1, 0, 0, false},     // c = 0
        {1280, 720, 16, 2, 0, 0, 0, false},  // no current file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " entries " << c.entries << " file " << c.file);
        const PageGeometry g = PageGeometry::Of(c.w, c.h);
        EXPECT_EQ(g.PageCount(c.entries), c.pages);
        int page = -7, cell = -7;
        EXPECT_EQ(g.PageOfFile(c.file, &page, &cell), c.has);
        if (c.has) {
            EXPECT_EQ(page, c.page);
            EXPECT_EQ(cell, c.cell);
        }
    }
}

TEST(PageGeometry, PictureAndCaptionPlaces) {
    const PageGeometry g = PageGeometry::Of(1280, 720);
    // 16:9 picture of a 320-pixel cell: 320 / 1.744 = 183 (truncated); 4:3: 240.
    EXPECT_EQ(thumbs::VideoPictureHeight(320, 1), 183);
    EXPECT_EQ(thumbs::VideoPictureHeight(320, 9), 183);
    EXPECT_EQ(thumbs::VideoPictureHeight(320, 2), 240);
    EXPECT_EQ(thumbs::VideoPictureHeight(0, 2), 0);
    EXPECT_EQ(thumbs::PhotoPictureHeight(320, 640, 480), 234);
    EXPECT_EQ(thumbs::PhotoPictureHeight(320, 0, 480), 0);  // not loadable: nothing drawn
    EXPECT_EQ(g.PictureRect(5, 183), QRect(324, 320 + 68, 312, 183));
    const QRect cap = g.CaptionRect(5, 183);
    EXPECT_EQ(cap.left(), 334);
    EXPECT_EQ(cap.top(), 640 - 68 - 4);
    EXPECT_EQ(cap.right() + 1, 644);
    EXPECT_EQ(cap.bottom() + 1, 636);
}

TEST(SourcePaths, SortedOnceByCodeUnitsAndJpegNames) {
    EXPECT_EQ(thumbs::ListPathsSorted({u"/b/2.MOV", u"/a/Z.MOV", u"/a/a.MOV", u"/b/2.MOV", u"/a/\U0001F600.MOV",
                                       u"/a/\uFFFD.MOV"}),
              (std::vector<std::u16string>{u"/a/Z.MOV", u"/a/a.MOV", u"/a/\U0001F600.MOV", u"/a/\uFFFD.MOV",
                                           u"/b/2.MOV"}));
    struct Name {
        const char16_t* name;
        bool jpeg;
    } names[] = {{u"a.jpg", true}, {u"A.JPG", true}, {u"b.Jpeg", true}, {u"c.jpg.txt", false},
                 {u"d.png", false}, {u"jpg", false}, {u"e.jpe", false}};
    for (const Name& n : names) EXPECT_EQ(thumbs::IsJpegName(n.name), n.jpeg) << QString::fromStdU16String(n.name).toStdString();
    EXPECT_EQ(thumbs::ListPhotosSorted({u"/p/b.JPG", u"/p/x.MOV", u"/p/a.jpeg"}),
              (std::vector<std::u16string>{u"/p/a.jpeg", u"/p/b.JPG"}));
}

TEST(SourcePaths, OneFolderExpandsBelowItWithoutFollowingALinkLoop) {
    QTemporaryDir dir;
    const QString top = dir.filePath("photos");
    QDir().mkpath(top + "/2024/05");
    for (const char* f : {"/a.jpg", "/2024/b.JPG", "/2024/05/c.jpeg", "/2024/05/note.txt"}) {
        QFile file(top + f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::symlink(top.toUtf8().constData(), (top + "/2024/05/loop").toUtf8().constData()), 0);
    const auto photos = thumbs::ExpandSourcePaths({top.toStdU16String()}, true);
    ASSERT_EQ(photos.size(), 3u);
    EXPECT_EQ(QString::fromStdU16String(photos[0]), top + "/2024/05/c.jpeg");
    EXPECT_EQ(QString::fromStdU16String(photos[2]), top + "/a.jpg");
    EXPECT_EQ(thumbs::ExpandSourcePaths({top.toStdU16String()}, false).size(), 4u);
    // Two paths stay as they are.
    EXPECT_EQ(thumbs::ExpandSourcePaths({u"/x/1.MOV", u"/x/2.MOV"}, false).size(), 2u);
}

TEST(SourcePaths, PhotoEntryFromTheFilesTime) {
    QTemporaryDir dir;
    struct Case {
        int year, mon, day, hour, min, sec;
        uint8_t yearByte;
    } cases[] = {{2024, 5, 1, 10, 20, 30, 24}, {1999, 12, 31, 23, 59, 58, 0}, {2000, 1, 1, 0, 0, 0, 0}};
    int n = 0;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString("p%1.jpg").arg(n++));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        std::tm tm{};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.mon - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.min;
        tm.tm_sec = c.sec;
        tm.tm_isdst = -1;
        utimbuf times{std::mktime(&tm), std::mktime(&tm)};
        ASSERT_EQ(::utime(path.toUtf8().constData(), &times), 0);
        uint8_t e[44];
        ASSERT_TRUE(thumbs::MakePhotoEntry(path.toStdU16String(), e));
        EXPECT_EQ(e[11], 8);
        EXPECT_EQ(e[13], 255);
        EXPECT_EQ(e[14], c.yearByte);
        EXPECT_EQ(e[15], c.mon);
        EXPECT_EQ(e[16], c.day);
        EXPECT_EQ(e[17], c.hour);
        EXPECT_EQ(e[18], c.min);
        EXPECT_EQ(e[19], c.sec);
        EXPECT_EQ(e[22], 0);
        EXPECT_EQ(e[28] | e[29] | e[30] | e[31], 0);
    }
    uint8_t e[44];
    EXPECT_FALSE(thumbs::MakePhotoEntry(u"/nonexistent/x.jpg", e));
}
