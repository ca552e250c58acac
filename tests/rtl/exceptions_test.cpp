/*
 * Checks the text the user is shown for a failure. libjpeg codes give libjpeg's wording, followed
 * by the numbers passed with them when there are any. A caught exception gives its message, "Out
 * of memory", or no text at all for EAbort. Wrapping a call in TranslateOutOfMemory turns only
 * std::bad_alloc into the program's out-of-memory error.
 */
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace {

TEST(JpegError, GivesLibjpegsWordsWithTheirNumbers)
{
    struct Case {
        rtl::EJPEG error;
        const char* message;
    };
    // Bytes are shown in hexadecimal for a file that does not start as a JPEG. Precision and
    // counts are shown in decimal.
    const Case cases[] = {
        {rtl::JpegError(JERR_NO_SOI, {0x42, 0x4D}), "Not a JPEG file: starts with 0x42 0x4d"},
        {rtl::JpegError(JERR_BAD_PRECISION, {12}), "Unsupported JPEG data precision 12"},
        {rtl::JpegError(JERR_COMPONENT_COUNT, {12, 10}), "Too many color components: 12, max 10"},
        {rtl::JpegError(JWRN_JPEG_EOF), "Premature end of JPEG file"},
        {rtl::JpegError(JERR_INPUT_EMPTY), "Empty input file"},
        // Numbers that are not known are left out, never made up.
        {rtl::JpegError(JERR_NO_SOI), "Not a JPEG file"},
        {rtl::JpegError(JWRN_EXTRANEOUS_DATA), "Corrupt JPEG data"},
        {rtl::JpegError(JWRN_MUST_RESYNC), "Corrupt JPEG data"},
        {rtl::JpegError(JERR_DHT_INDEX), "Bogus DHT index"},
    };
    // message() is compared exactly, so any extra spacing or wording fails the case.
    for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(FailureMessage, SaysWhatTheUserIsTold)
{
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::optional<std::string> message;
    };
    // Each case throws from a stored exception_ptr, as a handler far from the throw would receive
    // it.
    const Case cases[] = {
        {"the program's own", std::make_exception_ptr(rtl::EJPEG("Empty input file")), "Empty input file"},
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), "Out of memory"},
        {"any other std::exception", std::make_exception_ptr(std::runtime_error("broken")), "broken"},
        {"EAbort is silent", std::make_exception_ptr(rtl::EAbort()), std::nullopt},
    };
    // std::nullopt means nothing is shown, which is how an abort stays silent.
    for (const Case& c : cases) EXPECT_EQ(rtl::FailureMessage(c.failure), c.message) << c.name;
}

TEST(TranslateOutOfMemory, TurnsOnlyBadAllocIntoTheProgramsFailure)
{
    // A call that does not throw passes its result through unchanged.
    EXPECT_EQ(rtl::TranslateOutOfMemory([] { return std::vector<int>{1, 2}; }).size(), 2u);
    try {
        // The lambda's bad_alloc comes out as EOutOfMemory; reaching ADD_FAILURE means nothing was
        // thrown.
        rtl::TranslateOutOfMemory([]() -> int { throw std::bad_alloc(); });
        ADD_FAILURE() << "nothing thrown";
    } catch (const rtl::EOutOfMemory& e) {
        EXPECT_EQ(e.message(), "Out of memory");
    }
    // The program's other errors pass through as their own types.
    EXPECT_THROW(rtl::TranslateOutOfMemory([] { throw rtl::EReadError("x"); }), rtl::EReadError);
}

}  // namespace
