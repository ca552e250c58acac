// The pictures the batch window previews, each read and decoded once on a
// worker thread and held scaled down, the last few kept, so that a change of
// the mark is drawn again without reading the file.
#pragma once

#include "cli/Preview.h"

#include <QObject>
#include <QString>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace batchwindow {

class PreviewCache : public QObject {
    Q_OBJECT
public:
    // Copies are scaled so that their longer edge is at most maxEdge.
    explicit PreviewCache(int maxEdge, QObject* parent = nullptr);

    // The picture of the file when it is held; else nothing, and it is read
    // on a worker thread, after which `loaded` or `failed` tells.
    std::shared_ptr<const cli::PreviewPicture> picture(const std::string& fileName, uint64_t maxPixels);

signals:
    void loaded(const QString& fileName);
    void failed(const QString& fileName, const QString& message);

private:
    void keep(const std::string& fileName, std::shared_ptr<const cli::PreviewPicture> picture);

    const int maxEdge_;
    // Most recently used first.
    std::list<std::pair<std::string, std::shared_ptr<const cli::PreviewPicture>>> held_;
    std::set<std::string> loading_;
};

}  // namespace batchwindow
