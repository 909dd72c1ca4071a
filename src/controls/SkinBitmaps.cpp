#include "controls/SkinBitmaps.h"

#include <QDir>
#include <QFileInfo>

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
    QFileInfo given(uiDir);
    QString folder = FindNoCase(QDir(given.path()), given.fileName(), QDir::Dirs);
    if (folder.isEmpty()) return {};
    QString file = FindNoCase(QDir(folder), name, QDir::Files);
    if (file.isEmpty() || !QFileInfo(file).isFile()) return {};
    return file;
}

QImage LoadSkinBitmap(uint32_t id) {
    const QString file = FindReplacementFile(id);
    if (!file.isEmpty()) {
        QImage img(file);
        if (!img.isNull() && img.width() > 0 && img.height() > 0) return AsRgb32(img);
    }
    return ResourceBitmap(id);
}

}  // namespace skin
