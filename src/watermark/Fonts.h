// Face names that the program asks for but a Linux desktop does not have.
#pragma once

namespace watermark {

// Makes "黑体" and "SimHei" find a Chinese sans-serif face and "System" the
// default sans-serif face. Called once at start-up, after the QGuiApplication
// exists; calling it again changes nothing. Other names, "Tahoma" among
// them, keep fontconfig's own match.
void InstallFontSubstitutions();

}  // namespace watermark
