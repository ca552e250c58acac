// The batch window "批量水印": sources, where the results go, the mark with
// a preview drawn by the batch engine, and a run on worker threads. Its
// handlers read the controls into a BatchSetup and hand the options it
// stands for to the engine, as `shuiyin mark` would parse them.
#pragma once

#include "BatchRun.h"
#include "BatchSetup.h"
#include "PreviewCache.h"

#include <QDialog>
#include <QImage>
#include <QTimer>

#include <array>
#include <map>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;

namespace batchwindow {

// The picture as the run will write it, fitted into the pane; or a line
// saying why there is none.
class PreviewPane : public QWidget {
public:
    explicit PreviewPane(QWidget* parent = nullptr);
    void showImage(const QImage& image);
    void showNote(const QString& note);
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QString note_;
};

class BatchWindow : public QDialog {
    Q_OBJECT
public:
    explicit BatchWindow(const BatchSetup& setup, QWidget* parent = nullptr);
    ~BatchWindow() override;

    // What the controls hold now.
    BatchSetup setup() const;
    // Puts a setup into the controls and draws the preview again.
    void showSetup(const BatchSetup& setup);

    // The preset text the last window left behind; empty the first time.
    static std::string RememberedPreset();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* makeSources();
    QWidget* makeOutput();
    QWidget* makeMark();
    QWidget* makePlace();
    QWidget* makeRun();
    QToolButton* makeFieldsMenu();
    void connectChanges();

    void StartClick();
    void StopClick();
    void CopyCommandClick();
    void LoadPresetClick();
    void SavePresetClick();
    void AddFilesClick();
    void AddFolderClick();
    void RemoveClick();
    void GridClick(int cell);
    void PickColourClick();
    void BrowseFolderClick();
    void BrowseLogoClick();
    void FailureDoubleClick(QListWidgetItem* item);
    void RunReported(const QString& name, const QString& message, bool failure);
    void RunAdvanced(int done, int total, double seconds);
    void RunEnded(const QString& summary, int status);

    void addSources(const QStringList& names);
    void changed();
    void redrawPreview();
    std::string previewedFile();
    void setRunning(bool running);
    void rememberSettings() const;

    QListWidget* sources_ = nullptr;
    QCheckBox* recursive_ = nullptr;
    QRadioButton* toFolder_ = nullptr;
    QRadioButton* beside_ = nullptr;
    QRadioButton* inPlace_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QLineEdit* suffix_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QComboBox* face_ = nullptr;
    QDoubleSpinBox* size_ = nullptr;
    QComboBox* colour_ = nullptr;
    QSpinBox* opacity_ = nullptr;
    QDoubleSpinBox* outline_ = nullptr;
    QLineEdit* shadow_ = nullptr;
    QDoubleSpinBox* angle_ = nullptr;
    QCheckBox* tile_ = nullptr;
    QDoubleSpinBox* spacing_ = nullptr;
    QLineEdit* logo_ = nullptr;
    QDoubleSpinBox* logoWidth_ = nullptr;
    std::array<QToolButton*, 9> grid_{};
    QDoubleSpinBox* margin_ = nullptr;
    PreviewPane* preview_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    QListWidget* failures_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;

    std::vector<cli::PresetOption> extra_;  // the loaded preset's options without a control
    std::string shownFailure_;              // the picture a failure's line asked to show
    std::map<std::string, std::string> firstPictures_;  // a folder's first picture, once found
    BatchRun run_;
    PreviewCache cache_;
    QTimer redraw_;
    bool showing_ = false;  // controls being filled: no redraw for each
};

// `shuiyin batch [--preset FILE] [--] [FILE|FOLDER]...`: the batch window,
// until it is closed. Returns the exit status; 2 for a mistake in the
// arguments or the preset, said before any window opens.
int RunBatchWindow(int argc, char** argv);

}  // namespace batchwindow
