// The hexadecimal dump and restore as whole processes, for timing beside
// `xxd -p` and `xxd -r -p`:
//
//   hex_tool --dump <in> <out.txt>      the file's bytes as hexadecimal text
//   hex_tool --restore <in.txt> <out>   hexadecimal text back to bytes
//
// It links no Qt, so its start-up costs what xxd's does. The input is read
// into memory whole, as the program holds the picture's bytes before a dump
// and the hex box's text before a restore.
#include "text/HexCodec.h"
#include "rtl/FileIO.h"

#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (argc != 4 || (mode != "--dump" && mode != "--restore")) {
        std::cerr << "usage: hex_tool --dump <in> <out.txt>\n       hex_tool --restore <in.txt> <out>\n";
        return 2;
    }
    try {
        const std::vector<uint8_t> in = rtl::ReadFileBytes(argv[2]);
        if (mode == "--dump") {
            const std::string text = text::BytesToHex(in);
            rtl::WriteFileBytes(argv[3], std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        } else {
            const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
            rtl::WriteFileBytes(argv[3], text::HexToBinary(text));
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "hex_tool: " << error.what() << '\n';
        return 1;
    }
}
