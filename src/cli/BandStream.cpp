#include "BandStream.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace cli {

namespace {

// Bands in flight between the two threads: one being decoded, one being
// encoded, one waiting, so neither side waits for the other's every band.
constexpr int kBandsInFlight = 3;

// The bands of one picture travelling from the decoding thread to the
// encoding one and back. Either side may stop the other after a failure.
class BandRing {
public:
    struct Band {
        picture::Bitmap pixels;
        int rows = 0;
    };

    BandRing(int width, int rows, int bitsPerPixel, const std::vector<picture::RgbQuad>& palette)
    {
        for (int i = 0; i < kBandsInFlight; ++i) {
            bands_[i].pixels = picture::Bitmap(width, rows, bitsPerPixel);
            bands_[i].pixels.setPalette(palette);
            free_.push_back(&bands_[i]);
        }
    }

    Band* takeFree() { return take(free_); }
    Band* takeFull() { return take(full_); }
    void pushFull(Band* band) { put(full_, band); }
    void giveBack(Band* band) { put(free_, band); }

    // No more bands will be pushed; the encoder ends after the last.
    void close()
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    void stop()
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    Band* take(std::deque<Band*>& queue)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !queue.empty() || (closed_ && &queue == &full_); });
        if (stopped_ || queue.empty()) return nullptr;
        Band* band = queue.front();
        queue.pop_front();
        return band;
    }

    void put(std::deque<Band*>& queue, Band* band)
    {
        const std::lock_guard lock(mutex_);
        queue.push_back(band);
        changed_.notify_all();
    }

    Band bands_[kBandsInFlight];
    std::deque<Band*> free_, full_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false, stopped_ = false;
};

// Decodes, draws and encodes a band at a time on the calling thread.
void StreamOnOneThread(picture::JpegDecoder& decoder, picture::JpegEncoder& encoder,
                       const watermark::PlacedText& text, int width, int height)
{
    picture::Bitmap band(width, decoder.rowsPerBand(), decoder.bitsPerPixel());
    band.setPalette(decoder.palette());
    while (decoder.nextRow() < height) {
        const int top = decoder.nextRow();
        const int rows = decoder.readRows(band, 0, std::min(band.height(), height - top));
        if (rows == 0) break;
        text.draw(band, 0, top);
        encoder.writeRows(band, 0, rows);
    }
}

// The same with the encoding on a second thread.
void StreamOnTwoThreads(picture::JpegDecoder& decoder, picture::JpegEncoder& encoder,
                        const watermark::PlacedText& text, int width, int height)
{
    BandRing ring(width, decoder.rowsPerBand(), decoder.bitsPerPixel(), decoder.palette());
    std::exception_ptr encodeFailure;
    std::thread encoding;
    try {
        encoding = std::thread([&] {
            try {
                while (BandRing::Band* band = ring.takeFull()) {
                    encoder.writeRows(band->pixels, 0, band->rows);
                    ring.giveBack(band);
                }
            } catch (...) {
                encodeFailure = std::current_exception();
                ring.stop();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): the picture is still marked, on one.
        StreamOnOneThread(decoder, encoder, text, width, height);
        return;
    }
    try {
        while (decoder.nextRow() < height) {
            BandRing::Band* band = ring.takeFree();
            if (band == nullptr) break;  // the encoder failed
            const int top = decoder.nextRow();
            band->rows = decoder.readRows(band->pixels, 0, std::min(band->pixels.height(), height - top));
            if (band->rows == 0) break;
            text.draw(band->pixels, 0, top);
            ring.pushFull(band);
        }
        ring.close();
    } catch (...) {
        ring.stop();
        encoding.join();
        throw;
    }
    encoding.join();
    if (encodeFailure) std::rethrow_exception(encodeFailure);
}

}  // namespace

void StreamBands(picture::JpegDecoder& decoder, picture::JpegEncoder& encoder, const watermark::PlacedText& text,
                 int width, int height, int threads)
{
    if (threads >= 2)
        StreamOnTwoThreads(decoder, encoder, text, width, height);
    else
        StreamOnOneThread(decoder, encoder, text, width, height);
}

}  // namespace cli
