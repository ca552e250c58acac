// Names and messages on a terminal line: one report stays one line, and a
// quoted name pasted into a shell names the same file.
#include "rtl/Quoting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Quoting, NamesAreQuotedAsLsShellEscapeQuotesThem)
{
    struct Case {
        std::string name;
        const char* shown;
    };
    const Case cases[] = {
        {"plain.jpg", "plain.jpg"},
        {"dir/IMG_0001.JPG", "dir/IMG_0001.JPG"},
        {"a%b+c,d-e:f@g", "a%b+c,d-e:f@g"},
        {"中文.jpg", "中文.jpg"},
        {"a#b~c", "a#b~c"},
        {"#c", "'#c'"},
        {"~home", "'~home'"},
        {"my photo.jpg", "'my photo.jpg'"},
        {"a$b", "'a$b'"},
        {"x=y", "'x=y'"},
        {"it's.jpg", "'it'\\''s.jpg'"},
        {"'", "\\'"},
        {"", "''"},
        {"a\nb.jpg", "'a'$'\\n''b.jpg'"},
        {"tab\there", "'tab'$'\\t''here'"},
        {"\x1b[31m", "$'\\033''[31m'"},
        {"bad\xff.jpg", "'bad'$'\\377''.jpg'"},
        {"\r\n", "$'\\r\\n'"},
        {"del\x7f", "'del'$'\\177'"},
        {"over\xc0\xaf", "'over'$'\\300\\257'"},           // an overlong "/"
        {"sur\xed\xa0\x80", "'sur'$'\\355\\240\\200'"},    // a lone surrogate
        {"cut\xe4\xb8", "'cut'$'\\344\\270'"},             // a sequence cut short
        {"c1\xc2\x85", "'c1'$'\\302\\205'"},               // NEL, a C1 control
        {"rlo\xe2\x80\xae" "gpj.exe", "'rlo'$'\\342\\200\\256''gpj.exe'"},
    };
    for (const Case& c : cases) EXPECT_EQ(rtl::ShellQuoted(c.name), c.shown) << c.shown;
}

TEST(Quoting, MessagesKeepTheirTextAndLoseTheirLineBreaks)
{
    EXPECT_EQ(rtl::EscapedControls("Cannot open file \"/a b/中.jpg\". No such file"),
              "Cannot open file \"/a b/中.jpg\". No such file");
    EXPECT_EQ(rtl::EscapedControls("Cannot open file \"/a\nb\xff.jpg\"."), "Cannot open file \"/a\\nb\\377.jpg\".");
    EXPECT_EQ(rtl::EscapedControls("\x1b]0;title\a"), "\\033]0;title\\a");
}

}  // namespace
