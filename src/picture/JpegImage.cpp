#include "JpegImage.h"

#include "JpegCodec.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"

#include <new>

namespace picture {

namespace {

JpegHeader readHeader(std::span<const uint8_t> data)
{
    JpegDecoder decoder(data);
    return decoder.readHeader();
}

Bitmap decode(std::span<const uint8_t> data)
{
    JpegDecoder decoder(data);
    const JpegHeader header = decoder.readHeader();
    decoder.start();
    // libjpeg writes straight into the bitmap's rows.
    Bitmap bitmap(header.width, header.height, decoder.bitsPerPixel());
    decoder.readRows(bitmap, 0, header.height);
    if (header.grayscale) bitmap.setPalette(decoder.palette());
    return bitmap;
}

std::vector<uint8_t> encode(const Bitmap& bitmap)
{
    std::vector<uint8_t> bytes;
    JpegEncoder encoder(bitmap.width(), bitmap.height(), bytes);
    encoder.writeRows(bitmap, 0, bitmap.height());
    encoder.finish();
    return bytes;
}

}  // namespace

void JpegImage::loadFromBytes(std::vector<uint8_t> bytes)
{
    HeldBytes data(std::move(bytes));
    // A file of no bytes is an image without a header; it fails only when decoded.
    const JpegHeader header =
        data.span().empty() ? JpegHeader{} : rtl::TranslateOutOfMemory([&] { return readHeader(data.span()); });
    data_ = std::move(data);
    headerWidth_ = header.width;
    headerHeight_ = header.height;
    grayscale_ = header.grayscale;
    progressive_ = header.progressive;
    decoded_ = Bitmap();
    isDecoded_ = false;
}

void JpegImage::loadFromFile(const std::string& name)
{
    loadFromBytes(rtl::ReadFileBytes(name));
}

void JpegImage::assign(const Bitmap& bitmap)
{
    data_ = HeldBytes();
    decoded_ = bitmap;
    isDecoded_ = true;
    headerWidth_ = bitmap.width();
    headerHeight_ = bitmap.height();
    grayscale_ = false;
    progressive_ = false;
}

int JpegImage::width() const
{
    return isDecoded_ ? decoded_.width() : headerWidth_;
}

int JpegImage::height() const
{
    return isDecoded_ ? decoded_.height() : headerHeight_;
}

const Bitmap& JpegImage::bitmap() const
{
    if (!isDecoded_ && data_) {
        decoded_ = DecodeJpeg(data_.span());
        isDecoded_ = true;
    }
    return decoded_;
}

std::span<const uint8_t> JpegImage::encodedData()
{
    if (!data_) {
        data_ = HeldBytes(EncodeJpeg(decoded_));
        // What the encoder writes: the bitmap's size, three colour components, one scan.
        headerWidth_ = decoded_.width();
        headerHeight_ = decoded_.height();
        grayscale_ = false;
        progressive_ = false;
    }
    return data_.span();
}

std::vector<uint8_t> EncodeJpeg(const Bitmap& bitmap)
{
    return rtl::TranslateOutOfMemory([&] { return encode(bitmap); });
}

Bitmap DecodeJpeg(std::span<const uint8_t> data)
{
    return rtl::TranslateOutOfMemory([&] { return decode(data); });
}

}  // namespace picture
