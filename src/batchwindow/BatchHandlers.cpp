// The batch window's buttons, its run, and what it keeps between sessions.
#include "BatchWindow.h"

#include "cli/Batch.h"
#include "cli/InPlaceTag.h"
#include "cli/MarkJobs.h"
#include "cli/MarkArguments.h"
#include "cli/MarkSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <fstream>

namespace batchwindow {

namespace {

QString Qt8(const std::string& text)
{
    return QString::fromStdString(text);
}

// A Qt file dialog filter: two choices separated by ";;".
const char kPresetFilter[] = "预设 (*.preset *.txt);;所有文件 (*)";

}  // namespace

// Does nothing while a run is going. The options and the plan are built first; a mistake in either
// is shown in a warning and nothing in the window changes. The settings are remembered at each
// start.
void BatchWindow::StartClick()
{
    if (run_.running()) return;
    const BatchSetup chosen = setup();
    cli::MarkOptions options;
    cli::MarkPlan plan;
    try {
        options = MarkOptionsOf(chosen);
        plan = cli::PlanJobs(options);
    } catch (...) {
        QMessageBox::warning(this, windowTitle(), Qt8(cli::MessageOf(std::current_exception())));
        return;
    }
    if (options.inPlace) {
        // Pictures marked in place before are kept as they are, unless --force.
        const cli::BatchOptions run = cli::BatchOptionsOf(options);
        // Counts the originals that would be rewritten: every job when passTagged is off, else
        // only those not tagged yet. E.g. 5 jobs with 2 tagged and passTagged on ask about 3; with
        // 0 to change, no question is asked.
        const auto changes = std::count_if(plan.jobs.begin(), plan.jobs.end(), [&](const cli::MarkJob& job) {
            return !run.passTagged || !cli::IsTaggedInPlace(job.input);
        });
        const QString question = QString("将覆盖 %1 个原文件，无法撤销。继续吗？").arg(changes);
        if (changes > 0 && QMessageBox::question(this, windowTitle(), question) != QMessageBox::Yes) return;
    }
    failures_->clear();
    summary_->clear();
    // A range of 0 to 1 shows an empty bar until RunAdvanced sets the real total.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progressText_->clear();
    rememberSettings();
    setRunning(true);
    run_.start(std::move(plan), cli::SettingsOf(options), cli::BatchOptionsOf(options));
}

// Returns at once; the buttons change back only when RunEnded arrives from the run.
void BatchWindow::StopClick()
{
    run_.stop();
}

void BatchWindow::CopyCommandClick()
{
    QApplication::clipboard()->setText(Qt8(CommandLineOf(setup())));
}

// Only the current sources are kept; every other control takes the preset's value or BatchSetup's
// own. Nothing is shown unless both the reading and the whole-preset check pass, so a UsageError
// from either leaves the window as it was.
void BatchWindow::LoadPresetClick()
{
    const QString name = QFileDialog::getOpenFileName(this, "载入预设", QString(), kPresetFilter);
    if (name.isEmpty()) return;
    try {
        const std::vector<cli::PresetOption> options = cli::ReadPresetFile(name.toStdString());
        BatchSetup fresh;
        fresh.sources = setup().sources;
        const BatchSetup loaded = WithPreset(fresh, options);
        // Refused now, with the line, rather than at the start of a run.
        cli::ParseMarkArguments({"--preset", name.toStdString(), "--suffix", "_", "--", "picture.jpg"});
        showSetup(loaded);
    } catch (const cli::UsageError& e) {
        QMessageBox::warning(this, windowTitle(), Qt8(e.message()));
    }
}

// A name without an extension gets ".preset". The stream is tested after close, so both a failure
// to open and a failure to finish writing give the warning.
void BatchWindow::SavePresetClick()
{
    QString name = QFileDialog::getSaveFileName(this, "保存预设", QString(), kPresetFilter);
    if (name.isEmpty()) return;
    if (QFileInfo(name).suffix().isEmpty()) name += ".preset";
    std::ofstream out(name.toStdString(), std::ios::binary | std::ios::trunc);
    out << PresetTextOf(setup());
    out.close();
    if (!out) QMessageBox::warning(this, windowTitle(), QString("无法写入 %1").arg(name));
}

// Names already listed, by exact text, are skipped. The first row is selected when none is, so the
// preview has a file.
void BatchWindow::addSources(const QStringList& names)
{
    for (const QString& name : names)
        if (sources_->findItems(name, Qt::MatchExactly).isEmpty()) sources_->addItem(name);
    if (sources_->currentRow() < 0 && sources_->count() > 0) sources_->setCurrentRow(0);
    changed();
}

void BatchWindow::AddFilesClick()
{
    addSources(QFileDialog::getOpenFileNames(this, "添加图片", QString(), "图片 (*.jpg *.jpeg *.jpe *.bmp);;所有文件 (*)"));
}

void BatchWindow::AddFolderClick()
{
    const QString folder = QFileDialog::getExistingDirectory(this, "添加文件夹");
    if (!folder.isEmpty()) addSources({folder});
}

void BatchWindow::RemoveClick()
{
    qDeleteAll(sources_->selectedItems());
    changed();
}

// The clicked cell keeps the state its own click gave it. When that click unchecked it, no cell is
// checked and setup() leaves gravity at BatchSetup's value.
void BatchWindow::GridClick(int cell)
{
    // A second click on the chosen cell goes back to the window's place.
    for (int other = 0; other < 9; ++other)
        if (other != cell) grid_[size_t(other)]->setChecked(false);
    changed();
}

void BatchWindow::PickColourClick()
{
    const QColor colour = QColorDialog::getColor(QColor(colour_->currentText()), this, "颜色");
    // QColor::name() gives "#rrggbb", shown here in upper case, e.g. "#FF8800".
    if (colour.isValid()) colour_->setCurrentText(colour.name().toUpper());
}

void BatchWindow::BrowseFolderClick()
{
    const QString folder = QFileDialog::getExistingDirectory(this, "输出到文件夹", folder_->text());
    if (folder.isEmpty()) return;
    // Picking a folder also selects the output to folder.
    folder_->setText(folder);
    toFolder_->setChecked(true);
}

void BatchWindow::BrowseLogoClick()
{
    const QString logo = QFileDialog::getOpenFileName(this, "标志", logo_->text(), "图片 (*.png *.svg);;所有文件 (*)");
    if (!logo.isEmpty()) logo_->setText(logo);
}

void BatchWindow::FailureDoubleClick(QListWidgetItem* item)
{
    // The item's UserRole holds the file name that RunReported stored; previewedFile prefers it to
    // the chosen source.
    shownFailure_ = item->data(Qt::UserRole).toString().toStdString();
    redrawPreview();
}

void BatchWindow::RunReported(const QString& name, const QString& message, bool failure)
{
    // Failures carry no prefix and passed-over files carry "跳过 "; the list takes the item as its
    // parent.
    auto* item = new QListWidgetItem((failure ? "" : "跳过 ") + name + ": " + message, failures_);
    item->setData(Qt::UserRole, name);
}

void BatchWindow::RunAdvanced(int done, int total, double seconds)
{
    // A maximum of at least 1 keeps a run of no files from turning the bar into Qt's busy
    // indicator, which it shows when the minimum and maximum are both 0.
    progress_->setRange(0, std::max(total, 1));
    progress_->setValue(done);
    progressText_->setText(Qt8(cli::ProgressLine(done, total, seconds)));
}

// The exit status is not shown here.
void BatchWindow::RunEnded(const QString& summary, int)
{
    summary_->setText(summary);
    setRunning(false);
}

void BatchWindow::closeEvent(QCloseEvent* event)
{
    // Ended as SIGINT ends `shuiyin mark`: nothing half-written stays.
    run_.stopAndWait();
    rememberSettings();
    event->accept();
}

void BatchWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape would close the window, and with it a run.
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}

void BatchWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Any drag with URLs is accepted; dropEvent keeps only the local files.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void BatchWindow::dropEvent(QDropEvent* event)
{
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) names << url.toLocalFile();
    addSources(names);
    event->acceptProposedAction();
}

// Kept as a preset's text in shuiyin/batch.conf in the user's configuration folder.
void BatchWindow::rememberSettings() const
{
    QSettings("shuiyin", "batch").setValue("preset", Qt8(PresetTextOf(setup())));
}

std::string BatchWindow::RememberedPreset()
{
    // An empty string when nothing was stored; FirstSetup then starts from BatchSetup's own
    // values.
    return QSettings("shuiyin", "batch").value("preset").toString().toStdString();
}

}  // namespace batchwindow
