/*
 * Maps RTF font character-set numbers to Windows code pages and converts 8-bit text of a code page
 * to UTF-8 through iconv. CodePageConverter caches one iconv descriptor per code page, failed
 * opens included, and falls back to 1252 for pages iconv does not know. convert resets the
 * descriptor before each use and can hold back a cut-off multibyte character for the caller to
 * pass again.
 */
#include "CodePages.h"

#include "Utf8.h"

#include <cerrno>

namespace text {

namespace {

// The value iconv_open returns on failure, (iconv_t)-1.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

std::string IconvName(int codePage)
{
    switch (codePage) {
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    case 65001: return "UTF-8";
    default: break;
    }
    // 28591..28606 become ISO-8859-1..16, e.g. 28605 gives "ISO-8859-15"; anything else is tried
    // as "CP" followed by the number.
    if (codePage >= 28591 && codePage <= 28606)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    return "CP" + std::to_string(codePage);
}

}  // namespace

int CodePageOfCharset(int charset)
{
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;  // the document's code page
    }
}

CodePageConverter::~CodePageConverter()
{
    for (auto& [codePage, cd] : open_)
        if (cd != kNoConverter)
            iconv_close(cd);
}

iconv_t CodePageConverter::converterFor(int codePage)
{
    for (auto& [opened, cd] : open_)
        if (opened == codePage)
            return cd == kNoConverter && codePage != 1252 ? converterFor(1252) : cd;
    iconv_t cd = iconv_open("UTF-8", IconvName(codePage).c_str());
    open_.emplace_back(codePage, cd);
    return cd == kNoConverter && codePage != 1252 ? converterFor(1252) : cd;
}

size_t CodePageConverter::convert(int codePage, std::string_view bytes, std::string& out, bool final)
{
    iconv_t cd = converterFor(codePage);
    if (cd == kNoConverter) {
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            AppendUtf8(out, byte < 0x80 ? byte : kReplacementCharacter);
        }
        return 0;
    }
    // Resets the shift state that an earlier call on this shared descriptor may have left.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        const size_t start = out.size();
        out.resize(start + 4 * inLeft + 8);
        char* to = out.data() + start;
        size_t toLeft = out.size() - start;
        const size_t result = iconv(cd, &in, &inLeft, &to, &toLeft);
        // Trims the unused tail; on E2BIG the loop regrows the buffer from the new size.
        out.resize(out.size() - toLeft);
        if (result != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // The unconsumed bytes are the last inLeft of `bytes`; the caller keeps them and passes
        // them first on the next call.
        if (errno == EINVAL && !final)
            return inLeft;
        // A byte the code page does not define, or a character cut short.
        AppendUtf8(out, kReplacementCharacter);
        ++in;
        --inLeft;
        // After a bad byte the state is reset so conversion resumes cleanly at the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return 0;
}

}  // namespace text
