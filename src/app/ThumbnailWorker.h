// CThumbnailCache: makes the pictures of the thumbnail page on worker
// threads and keeps them per source, so that a page of many recordings
// never blocks the window. A recording's picture is its first frame decoded
// off screen by the player library; a photo's is the JPEG scaled to the
// cell (its EXIF orientation is not applied). Finished pictures are handed
// to the GUI thread through the receiver's event queue.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CThumbnailCache {
public:
    struct Request {
        std::u16string path;
        bool photo = false;
        int sourceType = 4;  // the player's source type of a recording
        QSize size;          // the picture's size in the cell
    };
    // Called on the receiver's thread with each picture made for the
    // current generation (a null image when the file gave none).
    using Ready = std::function<void(const Request&, const QImage&)>;

    explicit CThumbnailCache(int workers = 2);
    ~CThumbnailCache();
    CThumbnailCache(const CThumbnailCache&) = delete;
    CThumbnailCache& operator=(const CThumbnailCache&) = delete;

    void SetReceiver(QObject* receiver, Ready ready);
    // A kept picture, or false.
    bool Find(const Request& r, QImage* out) const;
    // Replaces the waiting requests by these (a page turned meanwhile no
    // longer wants the old ones). Kept pictures are not asked for again.
    void Ask(const std::vector<Request>& requests);
    // Forgets every picture and every waiting request (a new source).
    void Clear();
    int Waiting() const;
    // The picture itself, made on the calling thread.
    static QImage Make(const Request& r);

private:
    static std::string Key(const Request& r);
    void Run();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Request> m_queue;
    std::map<std::string, QImage> m_done;
    uint64_t m_generation = 0;
    bool m_stop = false;
    QPointer<QObject> m_receiver;
    Ready m_ready;
    std::vector<std::thread> m_threads;
};
