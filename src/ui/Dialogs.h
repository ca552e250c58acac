// The open, save and font dialogs as the commands use them: settings and the
// remembered name live here; showing the dialog goes through a backend that
// is Qt's own file dialog (and our font dialog) in the program and a script
// in tests.
#pragma once

#include "FontDialog.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace ui {

struct FileDialogRequest {
    bool save = false;
    std::vector<std::pair<std::string, std::string>> filters;  // display text, mask
    int filterIndex = 1;                                        // 1-based, as remembered
    std::string fileName;                                       // the remembered name
    std::string defaultExt;                                     // "*.jpg": appended to a bare typed name
};

struct FileDialogAnswer {
    std::string fileName;
    int filterIndex = 1;
};

struct FontDialogAnswer {
    FontChoice choice;
    bool colorPicked = false;
};

class DialogBackend {
public:
    virtual ~DialogBackend() = default;
    virtual std::optional<FileDialogAnswer> runFileDialog(const FileDialogRequest& request, QWidget* parent) = 0;
    virtual std::optional<FontDialogAnswer> runFontDialog(const FontChoice& start, QWidget* parent) = 0;
};

// The backend in use; Qt's dialogs unless a test installed another.
DialogBackend& Dialogs();
void SetDialogBackend(std::unique_ptr<DialogBackend> backend);

// "a|b|c|d" pairs of display text and mask.
std::vector<std::pair<std::string, std::string>> ParseFilter(const std::string& filter);

class FileDialog {
public:
    explicit FileDialog(bool save) : save_(save) {}

    std::string Filter;
    std::string DefaultExt;
    std::string FileName;  // the remembered name; kept on Cancel
    int FilterIndex = 1;

    // True when the user confirmed a name.
    bool Execute(QWidget* parent);

private:
    bool save_;
};

class TOpenDialog : public FileDialog {
public:
    TOpenDialog() : FileDialog(false) {}
};

class TSaveDialog : public FileDialog {
public:
    TSaveDialog() : FileDialog(true) {}
};

// The font as the font dialog holds it: a face, a height in pixels
// (negative: character height), a style and a colour.
struct TFont {
    std::string Name = "Tahoma";
    int Height = -11;
    rtl::TColor Color = rtl::clWindowText;
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
    int Size() const;  // points, from the height
};

class TFontDialog {
public:
    TFont Font;
    // Each showing starts from the last confirmed font. The colour changes
    // only when one was picked during this showing.
    bool Execute(QWidget* parent);

private:
    // The font keeps only a whole-pixel height; the size confirmed for it
    // (10.5 points, say) is offered again as long as the height is its own.
    int confirmedTenths_ = 0;
    int confirmedHeight_ = 0;
};

}  // namespace ui
