/*
 * Hands out scaled copies of pictures, reading each off the calling thread. picture() looks in
 * held_ first; on a miss it queues a load on Qt's global pool and returns nothing. The load posts
 * its result back to the cache's thread, which keeps it and emits loaded or failed.
 */
#include "PreviewCache.h"

#include "cli/Batch.h"

#include <QPointer>
#include <QThreadPool>

#include <exception>

namespace batchwindow {

namespace {

// Scaled copies of a few megabytes each: enough to step through a folder
// and back without reading a picture again.
constexpr size_t kHeldPictures = 8;

}  // namespace

PreviewCache::PreviewCache(int maxEdge, QObject* parent) : QObject(parent), maxEdge_(maxEdge) {}

std::shared_ptr<const cli::PreviewPicture> PreviewCache::picture(const std::string& fileName, uint64_t maxPixels)
{
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->first != fileName) continue;
        // A hit moves to the front without copying, so the back always holds the least recently
        // asked picture.
        held_.splice(held_.begin(), held_, it);
        return held_.front().second;
    }
    // A file already being read starts no second read.
    if (!loading_.insert(fileName).second) return nullptr;
    // The queued call below checks this pointer, so a result arriving after the cache is gone is
    // dropped.
    QPointer<PreviewCache> self(this);
    const int maxEdge = maxEdge_;
    QThreadPool::globalInstance()->start([self, fileName, maxEdge, maxPixels] {
        std::shared_ptr<const cli::PreviewPicture> picture;
        QString message;
        try {
            picture = std::make_shared<const cli::PreviewPicture>(cli::LoadPreview(fileName, maxEdge, maxPixels));
        } catch (...) {
            message = QString::fromStdString(cli::MessageOf(std::current_exception()));
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, fileName, picture, message] {
                if (!self) return;
                self->loading_.erase(fileName);
                if (picture) {
                    self->keep(fileName, picture);
                    emit self->loaded(QString::fromStdString(fileName));
                } else {
                    emit self->failed(QString::fromStdString(fileName), message);
                }
            },
            Qt::QueuedConnection);
    });
    return nullptr;
}

void PreviewCache::keep(const std::string& fileName, std::shared_ptr<const cli::PreviewPicture> picture)
{
    held_.emplace_front(fileName, std::move(picture));
    // Past eight, the least recently asked copy goes.
    if (held_.size() > kHeldPictures) held_.pop_back();
}

}  // namespace batchwindow
