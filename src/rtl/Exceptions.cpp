#include "Exceptions.h"

#include "SysUtils.h"

namespace rtl {

EJPEG JpegError(int code)
{
    return EJPEG("JPEG error #" + IntToStr(code));
}

std::optional<std::string> FailureMessage(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const EAbort&) {
        return std::nullopt;
    } catch (const Exception& e) {
        return e.message();
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace rtl
