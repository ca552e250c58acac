// A main window with scripted dialogs and a recording error box.
#pragma once

#include "TestSupport.h"
#include "ui/Application.h"
#include "widgets/HexBox.h"
#include "picture/BmpCodec.h"
#include "picture/JpegImage.h"
#include "ui/Dialogs.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "widgets/PictureArea.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include <deque>

namespace form1_test {

// Answers the dialogs from queues; an empty optional is Cancel.
class ScriptedDialogs : public ui::DialogBackend {
public:
    std::deque<std::optional<std::string>> files;
    std::deque<std::optional<ui::FontDialogAnswer>> fonts;
    std::vector<ui::FileDialogRequest> fileRequests;
    std::vector<ui::FontChoice> fontStarts;

    std::optional<ui::FileDialogAnswer> runFileDialog(const ui::FileDialogRequest& request, QWidget*) override
    {
        fileRequests.push_back(request);
        if (files.empty()) return std::nullopt;
        auto answer = files.front();
        files.pop_front();
        if (!answer) return std::nullopt;
        return ui::FileDialogAnswer{*answer, request.filterIndex};
    }

    std::optional<ui::FontDialogAnswer> runFontDialog(const ui::FontChoice& start, QWidget*) override
    {
        fontStarts.push_back(start);
        if (fonts.empty()) return std::nullopt;
        auto answer = fonts.front();
        fonts.pop_front();
        return answer;
    }
};

struct ErrorBox {
    std::string caption;
    std::string text;
};

class Form1Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::SetTitle("shuiyin");
        ui::SetErrorSink([this](const std::string& caption, const std::string& text) {
            errors.push_back({caption, text});
        });
        auto backend = std::make_unique<ScriptedDialogs>();
        dialogs = backend.get();
        ui::SetDialogBackend(std::move(backend));
        useForm<ui::TForm1>();
    }

    // Puts a main window of the given class (with a fresh viewer) in place of the current one.
    template <class Form>
    void useForm()
    {
        viewer.reset();
        form = std::make_unique<Form>();
        viewer = std::make_unique<ui::TForm2>(form.get());
        form->SetViewer(viewer.get());
    }

    void TearDown() override
    {
        viewer.reset();
        form.reset();
        ui::SetDialogBackend(nullptr);
        ui::SetErrorSink(nullptr);
    }

    // Presses a button the way a user without a mouse does: focus and Enter.
    void press(QWidget* button)
    {
        button->setFocus();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(button, &down);
    }

    // Loads a file with "加载图片" through the scripted open dialog.
    void load(const std::string& path)
    {
        dialogs->files.push_back(path);
        press(form->Button12);
    }

    std::string lastError() const { return errors.empty() ? std::string() : errors.back().text; }

    std::string file(const std::string& name) const { return dir.file(name); }

    std::string writeBmp(const std::string& name, const picture::Bitmap& bitmap) const
    {
        testing_support::WriteAll(file(name), picture::WriteBmp(bitmap));
        return file(name);
    }

    std::string writeJpeg(const std::string& name, const picture::Bitmap& bitmap) const
    {
        testing_support::WriteAll(file(name), picture::EncodeJpeg(bitmap));
        return file(name);
    }

    testing_support::TempDir dir;
    ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<ui::TForm1> form;
    std::unique_ptr<ui::TForm2> viewer;
    std::vector<ErrorBox> errors;
};

// A 24-bit bitmap of one colour (blue, green, red).
inline picture::Bitmap Solid(int width, int height, uint8_t blue, uint8_t green, uint8_t red)
{
    picture::Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.mutableScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = blue;
            row[3 * x + 1] = green;
            row[3 * x + 2] = red;
        }
    }
    return bitmap;
}

// A 24-bit bitmap whose colours change from pixel to pixel.
inline picture::Bitmap Gradient(int width, int height)
{
    picture::Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.mutableScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = uint8_t(x * 7);
            row[3 * x + 1] = uint8_t(y * 11);
            row[3 * x + 2] = uint8_t((x ^ y) * 5);
        }
    }
    return bitmap;
}

// Pixel (x, y) of a 24-bit bitmap as 0xRRGGBB.
inline uint32_t PixelAt(const picture::Bitmap& bitmap, int x, int y)
{
    const uint8_t* p = bitmap.scanLine(y) + 3 * x;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The rectangle of pixels that differ between two bitmaps of one size; empty when none.
struct Changes {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    bool any() const { return right >= 0; }
};

inline Changes Diff(const picture::Bitmap& a, const picture::Bitmap& b)
{
    Changes c;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (PixelAt(a, x, y) != PixelAt(b, x, y)) {
                c.left = std::min(c.left, x);
                c.top = std::min(c.top, y);
                c.right = std::max(c.right, x);
                c.bottom = std::max(c.bottom, y);
            }
    return c;
}

}  // namespace form1_test
