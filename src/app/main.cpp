// The program's entry point. It only picks the front end: the window, unless
// the arguments name a front end without one.
#include "ui/Application.h"

int main(int argc, char** argv)
{
    // Front ends without a window are picked here, by the first argument,
    // before any Qt object exists.
    return ui::RunWindowProgram(argc, argv);
}
