// Loading a file that another program shortens and lengthens again while it
// is read, as a download still running or a file on a network share may be:
// every load ends with the whole file or with the user's read error, never
// with a crash or a silently shortened file.
#include "TestSupport.h"
#include "picture/Bitmap.h"
#include "picture/BmpCodec.h"
#include "picture/Picture.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using testing_support::TempDir;
using testing_support::WriteAll;

// Cuts the file down to its first `kept` bytes and lengthens it back to
// `full` with zeros, over and over, until destroyed. Each state lasts a
// moment, so that a read of the whole file meets both.
class Shrinker {
public:
    Shrinker(const std::string& path, off_t kept, off_t full)
        : thread_([this, path, kept, full] {
              const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
              if (fd < 0) {
                  ADD_FAILURE() << "cannot open " << path;
                  ++rounds_;
                  return;
              }
              while (!stop_) {
                  EXPECT_EQ(::ftruncate(fd, kept), 0);
                  std::this_thread::sleep_for(std::chrono::microseconds(300));
                  EXPECT_EQ(::ftruncate(fd, full), 0);
                  std::this_thread::sleep_for(std::chrono::microseconds(300));
                  ++rounds_;
              }
              ::close(fd);
          })
    {
        // Loads start only once the file is changing.
        while (rounds_ == 0) std::this_thread::yield();
    }
    ~Shrinker()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> rounds_{0};
    std::thread thread_;
};

struct Road {
    const char* name;
    // Loads the file; returns the picture's height or the number of bytes.
    std::function<size_t(const std::string&)> load;
    // What a complete load gives, and what a load of the cut file gives.
    size_t whole, cut;
};

TEST(ShrinkingFile, EveryLoadEndsWithTheWholeFileOrAReadError)
{
    TempDir dir;
    const std::string path = dir.file("growing.bmp");
    constexpr int kWidth = 4000, kHeight = 2000;
    const std::vector<uint8_t> file = picture::WriteBmp(picture::Bitmap(kWidth, kHeight, 24));
    constexpr off_t kKept = 4096;  // the headers stay, most rows go

    const Road roads[] = {
        {"picture load of a bitmap",
         [](const std::string& name) {
             picture::Picture picture;
             picture.loadFromFile(name);
             return size_t(picture.height());
         },
         kHeight, 0},
        {"whole-file read", [](const std::string& name) { return rtl::ReadFileBytes(name).size(); }, file.size(),
         size_t(kKept)},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        WriteAll(path, file);
        const Shrinker shrinker(path, kKept, off_t(file.size()));
        for (int i = 0; i < 30; ++i) {
            try {
                const size_t got = road.load(path);
                // Only a file already cut when it was opened, and not
                // lengthened before its end was read, may come out short.
                if (got != road.whole) {
                    EXPECT_EQ(got, road.cut);
                }
            } catch (const rtl::EReadError& e) {
                EXPECT_EQ(e.message(), "Cannot read file \"" + path + "\". The file was shortened while it was read");
            } catch (const rtl::EInvalidGraphic& e) {
                // The rows of a bitmap cut before it was opened are missing.
                EXPECT_STREQ(e.what(), rtl::kBitmapInvalid);
            }
        }
    }
}

}  // namespace
