// The failures the program reports. Every one carries the text the user sees
// in the error box; the box itself adds the closing full stop where needed.
#pragma once

#include <exception>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <utility>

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

// libjpeg's own words for its message `code` (a JERR_ or JWRN_ value of
// jerror.h), its numbers filled in from `parameters` in order as libjpeg
// fills them: "Not a JPEG file: starts with 0x42 0x4d". Without parameters a
// message that names numbers stops before them, at its colon where it has
// one ("Corrupt JPEG data"), rather than give numbers that are not known.
EJPEG JpegError(int code, std::initializer_list<int> parameters = {});

// Runs `work` and returns its result; running out of memory inside it becomes
// EOutOfMemory "Out of memory". A library's public entry points run their
// work through this, so that callers meet only the program's own failures.
template <class Work>
decltype(auto) TranslateOutOfMemory(Work&& work)
{
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(kOutOfMemory);
    }
}

// What the user is told of a failure: the program's own message, "Out of
// memory" for std::bad_alloc, the description of any other std::exception;
// nothing for EAbort, which ends a command silently. Exceptions of other
// types pass on.
std::optional<std::string> FailureMessage(const std::exception_ptr& failure);

}  // namespace rtl
