// Saves through the program's safe replace, for tests that must do it as
// another user: write_file PATH COUNT CHAR [FILE_SIZE_LIMIT] writes COUNT
// copies of CHAR. A failure prints its message and exits with status 1.
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: write_file PATH COUNT CHAR [FILE_SIZE_LIMIT]\n");
        return 2;
    }
    const std::vector<uint8_t> bytes(std::stoul(argv[2]), uint8_t(argv[3][0]));
    if (argc == 5) {
        // A write past the limit fails with EFBIG, as a failing device would fail it.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = std::stoul(argv[4]);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    try {
        rtl::WriteFileBytes(argv[1], bytes);
    } catch (const rtl::Exception& e) {
        std::fputs(e.message().c_str(), stdout);
        return 1;
    }
    return 0;
}
