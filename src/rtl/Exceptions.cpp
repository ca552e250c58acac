#include "Exceptions.h"

#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <string_view>

#include <jpeglib.h>

namespace rtl {

EJPEG JpegError(int code, std::initializer_list<int> parameters)
{
    // libjpeg formats a message through its error manager, from the table
    // jpeg_std_error installs; only the manager is read.
    jpeg_error_mgr manager{};
    jpeg_common_struct common{};
    common.err = jpeg_std_error(&manager);
    manager.msg_code = code;
    int filled = 0;
    for (const int parameter : parameters) {
        if (filled == 8) break;  // the most any message of libjpeg names
        manager.msg_parm.i[filled++] = parameter;
    }
    char text[JMSG_LENGTH_MAX] = {};
    manager.format_message(&common, text);
    std::string_view words(text);
    if (filled == 0 && code >= 0 && code <= manager.last_jpeg_message) {
        const std::string_view pattern(manager.jpeg_message_table[code]);
        if (const size_t percent = pattern.find('%'); percent != std::string_view::npos) {
            const size_t colon = pattern.rfind(':', percent);
            words = pattern.substr(0, colon != std::string_view::npos ? colon : percent);
            while (!words.empty() && words.back() == ' ') words.remove_suffix(1);
        }
    }
    return EJPEG(std::string(words));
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
