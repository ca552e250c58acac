// JPEG sources written straight with libjpeg, outside the program's own
// sessions: for the kinds of file the program itself never writes (grey,
// progressive, arithmetic, restart intervals, scan scripts of one's own).
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace jpegtest {

// Writes a JPEG into memory. `setup(cinfo)` runs after jpeg_create_compress
// and the destination: it sets the size and the input colour space, calls
// jpeg_set_defaults and chooses the coding; what it points the object at (a
// scan script) must outlive the call. `row(y)` gives the samples of row y,
// input_components to a pixel. A libjpeg failure throws std::runtime_error
// with libjpeg's message. A failure jumps over setup and row, so neither may
// hold an object with a destructor of its own.
template <class Setup, class Row>
std::vector<uint8_t> LibjpegEncode(const Setup& setup, const Row& row)
{
    struct Trap {
        jpeg_error_mgr manager;  // first: libjpeg's pointer to it leads back here
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX] = {};
    } trap;
    jpeg_compress_struct cinfo{};
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = [](j_common_ptr common) {
        auto* held = reinterpret_cast<Trap*>(common->err);
        (*common->err->format_message)(common, held->message);
        std::longjmp(held->jump, 1);
    };
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw std::runtime_error(trap.message);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    setup(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW samples = const_cast<JSAMPLE*>(row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &samples, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

}  // namespace jpegtest
