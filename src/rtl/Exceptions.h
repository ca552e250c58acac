// The failures the program reports. Every one carries the text the user sees
// in the error box; the box itself adds the closing full stop where needed.
#pragma once

#include <exception>
#include <new>
#include <string>

namespace rtl {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

#define SHUIYIN_EXCEPTION(Name)                  \
    class Name : public Exception {              \
    public:                                      \
        using Exception::Exception;              \
    };

SHUIYIN_EXCEPTION(EInvalidGraphic)
SHUIYIN_EXCEPTION(EJPEG)
SHUIYIN_EXCEPTION(EFOpenError)
SHUIYIN_EXCEPTION(EFCreateError)
SHUIYIN_EXCEPTION(EReadError)
SHUIYIN_EXCEPTION(EWriteError)
SHUIYIN_EXCEPTION(EConvertError)
SHUIYIN_EXCEPTION(EZeroDivide)
SHUIYIN_EXCEPTION(EInvalidOp)
SHUIYIN_EXCEPTION(EOutOfMemory)

#undef SHUIYIN_EXCEPTION

// A silent failure: it ends a command without any message.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// Messages shared by several places.
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kBitmapInvalid = "Bitmap image is not valid";
inline constexpr const char* kIconInvalid = "Icon image is not valid";
inline constexpr const char* kMetafileInvalid = "Metafile is not valid";

EJPEG JpegError(int code);  // "JPEG error #<code>"

// Runs `work`; a failed allocation inside it becomes "Out of memory".
template <class Work>
auto TranslateBadAlloc(const Work& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(kOutOfMemory);
    }
}

}  // namespace rtl
