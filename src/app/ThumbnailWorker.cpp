#include "app/ThumbnailWorker.h"

#include <sys/stat.h>

#include <QImageReader>
#include <QMetaObject>

#include <cstring>

#include "platform/textconv.h"
#include "platform/trace.h"
#include "sdk/KESDK.h"

CThumbnailCache::CThumbnailCache(int workers) {
    for (int i = 0; i < std::max(1, workers); ++i) m_threads.emplace_back([this] { Run(); });
}

CThumbnailCache::~CThumbnailCache() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_cv.notify_all();
    for (auto& t : m_threads) t.join();
}

void CThumbnailCache::SetReceiver(QObject* receiver, Ready ready) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_receiver = receiver;
    m_ready = std::move(ready);
}

std::string CThumbnailCache::Key(const Request& r) {
    // The file's time and size are part of the key: a file written again
    // (a repair, a new unlock) gets a new picture.
    // The path's own bytes: a name that is no UTF-8 never shares its key
    // (nor its time and size) with its U+FFFD twin.
    const std::string path = platform::WideToUtf8(r.path);
    struct stat st {};
    const bool there = ::stat(path.c_str(), &st) == 0;
    const long long msecs = there ? (long long)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000 : 0;
    return path + '\n' + std::to_string(r.photo) + '\n' + std::to_string(r.sourceType) + '\n' +
           std::to_string(r.size.width()) + 'x' + std::to_string(r.size.height()) + '\n' + std::to_string(msecs) +
           '\n' + std::to_string(there ? (long long)st.st_size : 0LL);
}

bool CThumbnailCache::Find(const Request& r, QImage* out) const {
    const std::string k = Key(r);
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_done.find(k);
    if (it == m_done.end()) return false;
    if (out) *out = it->second;
    return true;
}

void CThumbnailCache::Ask(const std::vector<Request>& requests) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_queue.clear();
        for (const auto& r : requests)
            if (!m_done.count(Key(r))) m_queue.push_back(r);
    }
    m_cv.notify_all();
}

void CThumbnailCache::Clear() {
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_generation;
    m_queue.clear();
    m_done.clear();
}

int CThumbnailCache::Waiting() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return int(m_queue.size());
}

QImage CThumbnailCache::Make(const Request& r) {
    if (r.size.width() <= 0 || r.size.height() <= 0) return {};
    if (r.photo) {
        QImageReader reader(QString::fromStdU16String(r.path));
        reader.setAutoTransform(false);  // drawn as stored, orientation tag or not
        const QSize full = reader.size();
        if (!full.isValid() || full.width() <= 0) return {};
        reader.setScaledSize(r.size);
        QImage img = reader.read();
        if (img.isNull()) return {};
        return img.size() == r.size ? img.convertToFormat(QImage::Format_RGB32)
                                    : img.scaled(r.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                          .convertToFormat(QImage::Format_RGB32);
    }
    std::vector<uint32_t> px;
    if (KE_GetFirstFrame(r.path, r.sourceType, r.size.width(), r.size.height(), &px) != 0) return {};
    if (px.size() != size_t(r.size.width()) * size_t(r.size.height())) return {};
    QImage img(r.size, QImage::Format_RGB32);
    for (int y = 0; y < r.size.height(); ++y)
        std::memcpy(img.scanLine(y), px.data() + size_t(y) * size_t(r.size.width()), size_t(r.size.width()) * 4);
    return img;
}

void CThumbnailCache::Run() {
    for (;;) {
        Request r;
        uint64_t gen = 0;
        {
            std::unique_lock<std::mutex> g(m_mutex);
            m_cv.wait(g, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            r = m_queue.front();
            m_queue.pop_front();
            gen = m_generation;
        }
        QImage img = Make(r);
        QPointer<QObject> receiver;
        Ready ready;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (m_stop) return;
            if (gen != m_generation) continue;  // the source went meanwhile
            m_done[Key(r)] = img;
            receiver = m_receiver;
            ready = m_ready;
        }
        if (receiver && ready)
            QMetaObject::invokeMethod(receiver.data(), [ready, r, img] { ready(r, img); }, Qt::QueuedConnection);
    }
}
