#include "controls/SkinBitmaps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

// Outside any namespace, as the resource initialiser requires. The skin is
// in a static library, so nothing else would pull its resources in.
static void InitSkinResources() { Q_INIT_RESOURCE(ui); }

namespace skin {

namespace {

struct Replaceable {
    uint32_t id;
    const char* file;
};

const Replaceable kReplaceable[] = {
    {149, "Stop.bmp"},  {151, "Exit.bmp"},    {152, "Pause.bmp"}, {153, "Play.bmp"},
    {154, "Save.bmp"},  {155, "Min.bmp"},     {159, "Next.bmp"},  {160, "Back.bmp"},
    {161, "ToolBox.bmp"}, {162, "Open.bmp"},  {189, "Delete.bmp"}, {1005, "Snapshot.bmp"},
    {kBackground, "bg.bmp"},
};

// An entry of dir whose name equals name without case; empty when none.
QString FindNoCase(const QDir& dir, const QString& name, QDir::Filters filters) {
    if (!dir.exists()) return {};
    if (QFileInfo(dir.filePath(name)).exists()) return dir.filePath(name);
    const QStringList entries = dir.entryList(filters | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(e);
    return {};
}

std::atomic<uint64_t> g_searches{0};

// What tells that an entry changed: a file or folder written, replaced,
// renamed or made shows another time, size or inode (times to the
// nanosecond, so that a change right after a look-up counts).
struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool operator==(const Stamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Stamp StampOf(const QString& path) {
    Stamp st;
    struct stat sb {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &sb) != 0) return st;
    st.exists = true;
    st.dev = sb.st_dev;
    st.ino = sb.st_ino;
    st.size = sb.st_size;
    st.mtime = sb.st_mtim;
    st.ctime = sb.st_ctim;
    return st;
}

// One look-up of a replaceable id: where it was made and what the folders
// and the file were then. It holds while none of them changed: a file
// added, removed or renamed in the current directory or in "UI" changes
// that folder's time, a file written in place its own.
struct Lookup {
    QString cwd;
    Stamp cwdStamp;
    QString folder;  // the "UI" folder found, empty when none
    Stamp folderStamp;
    QString file;  // the replacement found, empty when none
    Stamp fileStamp;
    QImage image;  // the replacement as loaded, null when none loads
};

QImage AsRgb32(const QImage& img) {
    if (img.isNull()) return img;
    // Skins are opaque bitmaps: whatever alpha a file carries is dropped.
    return img.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

QImage ResourceBitmap(uint32_t id) {
    static const bool once = (InitSkinResources(), true);
    (void)once;
    // Each picture is decoded once: the controls ask for the same ones again
    // on every layout (QImage copies share the pixels until written to).
    static std::mutex lock;
    static std::unordered_map<uint32_t, QImage> decoded;
    std::lock_guard<std::mutex> hold(lock);
    auto it = decoded.find(id);
    if (it == decoded.end()) it = decoded.emplace(id, AsRgb32(QImage(QStringLiteral(":/ui/%1.png").arg(id)))).first;
    return it->second;
}

QString ReplacementFileName(uint32_t id) {
    for (const auto& r : kReplaceable)
        if (r.id == id) return QString::fromLatin1(r.file);
    return {};
}

QString FindReplacementFile(uint32_t id, const QString& uiDir) {
    const QString name = ReplacementFileName(id);
    if (name.isEmpty()) return {};
    g_searches.fetch_add(1, std::memory_order_relaxed);
    QFileInfo given(uiDir);
    QString folder = FindNoCase(QDir(given.path()), given.fileName(), QDir::Dirs);
    if (folder.isEmpty()) return {};
    QString file = FindNoCase(QDir(folder), name, QDir::Files);
    if (file.isEmpty() || !QFileInfo(file).isFile()) return {};
    return file;
}

uint64_t ReplacementSearchCount() { return g_searches.load(std::memory_order_relaxed); }

QImage LoadSkinBitmap(uint32_t id) {
    if (ReplacementFileName(id).isEmpty()) return ResourceBitmap(id);
    // The PAUSE/PLAY strips are applied at every click: the folder is
    // searched and the file decoded again only when something there
    // changed since the last look-up.
    static std::mutex lock;
    static std::unordered_map<uint32_t, Lookup> looked;
    const QString cwd = QDir::currentPath();
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = looked.find(id);
        if (it != looked.end()) {
            const Lookup& l = it->second;
            if (l.cwd == cwd && StampOf(cwd) == l.cwdStamp && (l.folder.isEmpty() || StampOf(l.folder) == l.folderStamp) &&
                (l.file.isEmpty() || StampOf(l.file) == l.fileStamp))
                return l.image.isNull() ? ResourceBitmap(id) : l.image;
        }
    }
    // The stamps are taken before the search: a change during it shows at
    // the next call.
    Lookup l;
    l.cwd = cwd;
    l.cwdStamp = StampOf(cwd);
    const QString folder = FindNoCase(QDir(cwd), QStringLiteral("UI"), QDir::Dirs);
    if (!folder.isEmpty()) {
        l.folder = folder;
        l.folderStamp = StampOf(folder);
    }
    const QString file = FindReplacementFile(id);
    if (!file.isEmpty()) {
        l.file = file;
        l.fileStamp = StampOf(file);
        QImage img(file);
        if (!img.isNull() && img.width() > 0 && img.height() > 0) l.image = AsRgb32(img);
    }
    const QImage out = l.image.isNull() ? ResourceBitmap(id) : l.image;
    std::lock_guard<std::mutex> hold(lock);
    looked[id] = std::move(l);
    return out;
}

}  // namespace skin
