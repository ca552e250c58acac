// How fast the hex box takes, shows and edits a dump: the aim is that a result appears
// within 50 ms of reaching the box, and that a keystroke costs milliseconds.
#include "widgets/HexBox.h"

#include <QApplication>
#include <QKeyEvent>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

// Digits as a real dump has them, in no regular order.
std::string dump(std::size_t size)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(size, '0');
    std::uint32_t state = 12345;
    for (char& c : text) {
        state = state * 1664525u + 1013904223u;
        c = kDigits[state >> 28];
    }
    return text;
}

// The same digits broken into lines of 76, as some other tools write them.
std::string dumpInLines(std::size_t size)
{
    const std::string digits = dump(size);
    std::string text;
    text.reserve(size + size / 38);
    for (std::size_t i = 0; i < digits.size(); i += 76)
        text.append(digits, i, 76).append("\r\n");
    return text;
}

std::unique_ptr<widgets::HexBox> shownBox()
{
    auto box = std::make_unique<widgets::HexBox>();
    QFont font("Tahoma");
    font.setPixelSize(11);
    box->setPlainFont(font);
    box->resize(361, 281);
    box->show();
    QCoreApplication::processEvents();
    return box;
}

void key(QWidget* target, int code, Qt::KeyboardModifiers modifiers, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QCoreApplication::sendEvent(target, &press);
}

void paint(widgets::HexBox& box)
{
    box.viewport()->repaint();
}

// What the event loop does after the paint (the box hands the old text back then), kept
// out of the measurement.
void settle(benchmark::State& state)
{
    state.PauseTiming();
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

enum Shape { kOneLine, kLines, kStrayCharacter };

std::string textOf(Shape shape, std::size_t size)
{
    switch (shape) {
    case kLines:
        return dumpInLines(size);
    case kStrayCharacter: {
        std::string text = dump(size);
        text[1] = 'G';
        return text;
    }
    case kOneLine:
        break;
    }
    return dump(size);
}

// The box receives the finished text (moved in, as the dump hands it over) and paints it.
// The texts alternate between two lengths, so that telling them apart costs nothing.
void BM_SetTextAndPaint(benchmark::State& state)
{
    const auto box = shownBox();
    const std::string base = textOf(Shape(state.range(1)), std::size_t(state.range(0)));
    bool longer = false;
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = base;
        if (longer)
            text += '0';
        longer = !longer;
        state.ResumeTiming();
        box->setText(std::move(text));
        paint(*box);
        settle(state);
    }
}
BENCHMARK(BM_SetTextAndPaint)
    ->ArgNames({"chars", "shape"})
    ->Args({15'600'000, kOneLine})
    ->Args({150'000'000, kOneLine})
    ->Args({150'000'000, kLines})
    ->Args({150'000'000, kStrayCharacter})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// A new text of the same length, differing in its last digit only: the box must compare
// it in full before it knows that it is new.
void BM_SetSameLengthTextAndPaint(benchmark::State& state)
{
    const auto box = shownBox();
    const std::string base = dump(std::size_t(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = base;
        text.back() = flip ? '1' : '2';
        flip = !flip;
        state.ResumeTiming();
        box->setText(std::move(text));
        paint(*box);
        settle(state);
    }
}
BENCHMARK(BM_SetSameLengthTextAndPaint)->ArgName("chars")->Arg(150'000'000)->Unit(benchmark::kMillisecond)->Iterations(8);

// Ctrl+End and Ctrl+Home in turn, each followed by a paint.
void BM_JumpToOtherEndAndPaint(benchmark::State& state)
{
    const auto box = shownBox();
    box->setText(textOf(Shape(state.range(1)), std::size_t(state.range(0))));
    bool toEnd = true;
    for (auto _ : state) {
        key(box.get(), toEnd ? Qt::Key_End : Qt::Key_Home, Qt::ControlModifier);
        paint(*box);
        toEnd = !toEnd;
    }
}
BENCHMARK(BM_JumpToOtherEndAndPaint)
    ->ArgNames({"chars", "shape"})
    ->Args({150'000'000, kOneLine})
    ->Args({150'000'000, kLines})
    ->Unit(benchmark::kMillisecond);

// One typed digit and the paint after it; at the start of the text the whole text moves.
// A first keystroke outside the measurement lets the text's buffer grow once.
void BM_KeystrokeAndPaint(benchmark::State& state)
{
    const auto box = shownBox();
    box->setText(textOf(Shape(state.range(1)), std::size_t(state.range(0))));
    const bool atStart = state.range(2) != 0;
    key(box.get(), atStart ? Qt::Key_Home : Qt::Key_End, Qt::ControlModifier);
    key(box.get(), Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    for (auto _ : state) {
        key(box.get(), Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
        paint(*box);
    }
}
BENCHMARK(BM_KeystrokeAndPaint)
    ->ArgNames({"chars", "shape", "atStart"})
    ->Args({150'000'000, kOneLine, 0})
    ->Args({150'000'000, kOneLine, 1})
    ->Args({150'000'000, kLines, 1})
    ->Args({150'000'000, kStrayCharacter, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// The first keystroke after a dump arrived: the text has no spare room yet and is copied
// into a buffer twice its size.
void BM_FirstKeystrokeAndPaint(benchmark::State& state)
{
    const auto box = shownBox();
    const std::string base = dump(std::size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = base;
        text.shrink_to_fit();
        box->setText(std::move(text));
        key(box.get(), Qt::Key_End, Qt::ControlModifier);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        key(box.get(), Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
        paint(*box);
    }
}
BENCHMARK(BM_FirstKeystrokeAndPaint)->ArgName("chars")->Arg(150'000'000)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
