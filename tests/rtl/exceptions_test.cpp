#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

TEST(FailureMessage, SaysWhatTheUserIsTold)
{
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"the program's own", std::make_exception_ptr(rtl::EJPEG("JPEG error #53")), "JPEG error #53"},
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), "Out of memory"},
        {"any other std::exception", std::make_exception_ptr(std::runtime_error("broken")), "broken"},
        {"EAbort is silent", std::make_exception_ptr(rtl::EAbort()), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(rtl::FailureMessage(c.failure), c.message) << c.name;
}

TEST(TranslateOutOfMemory, TurnsOnlyBadAllocIntoTheProgramsFailure)
{
    EXPECT_EQ(rtl::TranslateOutOfMemory([] { return std::vector<int>{1, 2}; }).size(), 2u);
    try {
        rtl::TranslateOutOfMemory([]() -> int { throw std::bad_alloc(); });
        ADD_FAILURE() << "nothing thrown";
    } catch (const rtl::EOutOfMemory& e) {
        EXPECT_EQ(e.message(), "Out of memory");
    }
    EXPECT_THROW(rtl::TranslateOutOfMemory([] { throw rtl::EReadError("x"); }), rtl::EReadError);
}

}  // namespace
