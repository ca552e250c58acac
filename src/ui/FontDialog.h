// Our own font dialog: face, style, size in whole or fractional points,
// strike-out and underline, and a colour list of the 16 standard colours.
#pragma once

#include "rtl/Graphics.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ui {

struct FontChoice {
    std::string face;
    int sizeTenths = 80;  // points x 10
    bool bold = false, italic = false, underline = false, strikeOut = false;
    rtl::TColor color = rtl::clWindowText;
};

// Modal; starts from `start` and reports the choice after OK. The colour
// counts as chosen only when the user picked an entry of the colour list
// during this showing.
class FontDialogWindow : public QDialog {
    Q_OBJECT

public:
    explicit FontDialogWindow(const FontChoice& start, QWidget* parent = nullptr);

    FontChoice choice() const;
    bool colorPicked() const { return colorPicked_; }

private:
    // The constructor's phases: the face, style and size controls, the
    // effects and the sample, OK and Cancel, their places, their signals.
    void createFontControls(const FontChoice& start);
    void createEffectControls(const FontChoice& start);
    QDialogButtonBox* createButtons();
    void layOut(QDialogButtonBox* buttons);
    void connectControls(QDialogButtonBox* buttons);

    // A list follows its edit, or an edit its list: nothing `change` does
    // counts as a choice of the user's. Afterwards OK and the sample follow.
    void follow(const std::function<void()>& change);
    void faceTyped(const QString& text);
    void faceChosen();
    void sizeTyped(const QString& text);
    void sizeChosen();
    void colorChosen();
    void updateSample();

    FontChoice start_;
    bool colorPicked_ = false;
    bool syncing_ = false;  // a list follows its edit, or the edit its list

    QLineEdit* faceEdit_;
    QListWidget* faceList_;
    QListWidget* styleList_;
    QLineEdit* sizeEdit_;
    QListWidget* sizeList_;
    QCheckBox* strikeOutBox_;
    QCheckBox* underlineBox_;
    QListWidget* colorList_;
    QLabel* sample_;
    QPushButton* okButton_;
};

// A size as typed in the dialog, in tenths of a point: whole or with one
// decimal ("10.5", also "10,5"), from 1 to 1638 points; nothing otherwise.
std::optional<int> ParseSizeTenths(const QString& text);

}  // namespace ui
