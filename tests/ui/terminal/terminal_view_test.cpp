// The terminal view over an emulator fed directly: paint coalescing, the
// scrollback, selection and the clipboard, font size keys, mouse reporting
// and painting at fractional pixel ratios.

#include "fixtures/test_support.h"
#include "terminal/terminal_emulator.h"
#include "terminal/virtual_keyboard.h"
#include "ui_test.h"
#include "widgets/modal_layer.h"
#include "widgets/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Drives a TerminalView over an emulator with no shell behind it: program output goes in through
// terminal.write(), and what the view would send to a program comes out of outputReady and
// collects in sent. Mouse and key events are sent to the widget at positions computed from its
// cell size. Painting and scroll bar updates follow the writes with a delay, so tests spin the
// event loop before checking them. Tests that compare sent more than once clear it in between,
// because it keeps growing.
class TerminalViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<TerminalView>(&terminal, &keyboard);
        view->resize(800, 480);
        view->show();
        view->activateWindow();
        view->setFocus();
        // Lets the show and resize events run before the connection below is made, so nothing
        // emitted during setup ends up in sent.
        QCoreApplication::processEvents();
        QObject::connect(&terminal, &TerminalEmulator::outputReady, [this](const QByteArray &b) { sent += b; });
    }

    // Gives the middle of a cell, past the 8 pixel margin. With cells of 10 by 20, column 4 and
    // row 2 give x = 8 + 45 = 53 and y = 8 + 50 = 58. Rows count from the top of the widget.
    QPoint centreOf(int column, int row) const
    {
        const QSizeF cell = view->cellSize();
        return QPoint(int(8 + (column + 0.5) * cell.width()), int(8 + (row + 0.5) * cell.height()));
    }
    // Lands one pixel inside the cell's left edge. A drag that ends here leaves this column out,
    // so ending at column 6 selects columns 0 to 5.
    QPoint leftOf(int column, int row) const
    {
        const QSizeF cell = view->cellSize();
        return QPoint(int(8 + column * cell.width() + 1), int(8 + (row + 0.5) * cell.height()));
    }

    // Declared before the view, which holds pointers to it and to the keyboard, so both are
    // destroyed after the view.
    TerminalEmulator terminal{24, 80};
    VirtualKeyboard keyboard;
    std::unique_ptr<TerminalView> view;
    QByteArray sent;
};

TEST_F(TerminalViewTest, TheSizeFollowsTheWidgetAndTheFontKeys)
{
    QSignalSpy sizes(&terminal, &TerminalEmulator::sizeChanged);
    const int columns = terminal.columns();
    const int rows = terminal.rows();
    // Loose bounds, because the exact grid depends on the font metrics of the machine.
    EXPECT_GT(columns, 40);
    EXPECT_GT(rows, 10);
    QTest::keyClick(view.get(), Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(view->fontPixelSize(), TerminalView::defaultFontPixelSize + 2);
    EXPECT_LT(terminal.columns(), columns);
    EXPECT_LT(terminal.rows(), rows);
    QTest::keyClick(view.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(view->fontPixelSize(), TerminalView::defaultFontPixelSize + 1);
    QTest::keyClick(view.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(view->fontPixelSize(), TerminalView::defaultFontPixelSize);
    EXPECT_EQ(terminal.columns(), columns);
    // A lower bound is enough: the grid has to change on the way up and again on the way back, but
    // the number of signals per key is left open.
    EXPECT_GE(sizes.count(), 3);
    // None of these reached the program.
    EXPECT_TRUE(sent.isEmpty());

    view->resize(500, 300);
    QCoreApplication::processEvents();
    EXPECT_LT(terminal.columns(), columns);
    // The signal's first argument is the column count.
    EXPECT_EQ(sizes.last().at(0).toInt(), terminal.columns());
}

TEST_F(TerminalViewTest, AFloodOfOutputIsPaintedAtFrameRateNotPerWrite)
{
    const int before = view->paintCount();
    QElapsedTimer timer;
    timer.start();
    int writes = 0;
    // Events are processed after each write, so a view that painted per write would have the
    // chance to do so and would show up in the count.
    while (timer.elapsed() < 500) {
        terminal.writeUtf8(QByteArray("output line ") + QByteArray::number(writes++) + "\r\n");
        QCoreApplication::processEvents();
    }
    // Leaves time for the last delayed paint, so the final output is counted too.
    spinFor(std::chrono::milliseconds(60));
    // With 560 ms on the timer the limit below is 560 / 16 + 5 = 40 paints, against more than 200
    // writes.
    const int paints = view->paintCount() - before;
    EXPECT_GT(writes, 200);
    EXPECT_GE(paints, 1);
    // 60 frames a second at most, with some slack for the timer.
    EXPECT_LE(paints, int(timer.elapsed() / 16) + 5) << writes << " writes";
    // The last write ended in a line break, so the cursor sits on an empty bottom row and the text
    // is one above it. The counter was already incremented, hence writes - 1.
    EXPECT_EQ(terminal.lineText(terminal.rows() - 2), QStringLiteral("output line %1").arg(writes - 1));
}

TEST_F(TerminalViewTest, WheelAndScrollBarBrowseTheScrollbackAndTypingReturns)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("history %1\r\n").arg(i);
    terminal.write(text);
    spinFor(std::chrono::milliseconds(40));
    // The bar counts from the oldest line, so its maximum means the live screen, and the scroll
    // offset is the maximum minus the value.
    EXPECT_EQ(view->scrollBar()->maximum(), terminal.scrollbackSize());
    EXPECT_EQ(view->scrollBar()->value(), terminal.scrollbackSize());

    QWheelEvent up(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &up);
    // An angle delta of 240 is two wheel notches of 120, at three lines each.
    EXPECT_EQ(view->scrollOffset(), 6);
    EXPECT_EQ(view->scrollBar()->value(), terminal.scrollbackSize() - 6);

    // New output keeps the lines in view where they are.
    terminal.write(QStringLiteral("more\r\nmore\r\n"));
    spinFor(std::chrono::milliseconds(40));
    // Two new lines went into the scrollback, so the offset grows from 6 to 8 to keep showing the
    // same text.
    EXPECT_EQ(view->scrollOffset(), 8);

    view->scrollBar()->setValue(0);
    EXPECT_EQ(view->scrollOffset(), terminal.scrollbackSize());
    QTest::keyClick(view.get(), Qt::Key_X);
    // Typing jumps back to the live screen, and the key still reaches the program.
    EXPECT_EQ(view->scrollOffset(), 0);
    EXPECT_EQ(sent, QByteArray("x"));
}

TEST_F(TerminalViewTest, SelectCopyAndPasteWithBracketsWhenAsked)
{
    terminal.write(QStringLiteral("hello 世界 wide\r\nsecond line\r\n"));
    QTest::mousePress(view.get(), Qt::LeftButton, {}, leftOf(0, 0));
    QTest::mouseMove(view.get(), leftOf(6, 1));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, leftOf(6, 1));
    // The blank cells after "wide" are not part of the text, and the row change becomes a newline.
    EXPECT_EQ(view->selectedText(), QStringLiteral("hello 世界 wide\nsecond"));
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("hello 世界 wide\nsecond"));
    EXPECT_TRUE(sent.isEmpty());

    // Double click: a word.
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, centreOf(8, 0));
    // Wide characters take two columns each: these two cover 6 to 9, so the click at column 8 hits
    // the second and the whole word is still taken.
    EXPECT_EQ(view->selectedText(), QStringLiteral("世界"));

    QApplication::clipboard()->setText(QStringLiteral("echo one"));
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sent, QByteArray("echo one"));
    sent.clear();
    QApplication::clipboard()->setText(QStringLiteral("echo one\necho two"));
    // Switches on bracketed paste, as a shell does when it can tell pasted text from typed text.
    terminal.write(QStringLiteral("\x1b[?2004h"));
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The line break goes out as a carriage return between the start and end markers, and no
    // question is asked even though there are two lines.
    EXPECT_EQ(sent, QByteArray("\x1b[200~echo one\recho two\x1b[201~"));
    EXPECT_EQ(ModalLayer::openCount(), 0);
}

// A shell that does not mark pastes runs each line as it arrives.
TEST_F(TerminalViewTest, SeveralLinesIntoAShellThatDoesNotMarkPastesAskFirst)
{
    QApplication::clipboard()->setText(QStringLiteral("echo one\nrm -rf <b>~</b>\n"));
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([] { return ModalLayer::openCount() == 1; }));
    EXPECT_TRUE(sent.isEmpty());
    auto *question = view->findChild<QLabel *>(QStringLiteral("confirmDialogTitle"));
    ASSERT_NE(question, nullptr);
    // The markup must appear literally and not be rendered as rich text, so that the user sees
    // what will be run. The final newline is not shown.
    EXPECT_TRUE(shownText(question).endsWith(QStringLiteral("\n\necho one\nrm -rf <b>~</b>"))) << question->text().toStdString();
    // A second paste while asking does not stack a second question.
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ModalLayer::openCount(), 1);
    QTest::mouseClick(view->findChild<QWidget *>(QStringLiteral("cancelChip")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([] { return ModalLayer::openCount() == 0; }));
    // Gives a late send the time to appear before sent is checked.
    QTest::qWait(50);
    EXPECT_TRUE(sent.isEmpty());

    // Confirmed: the lines go as typed.
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([] { return ModalLayer::openCount() == 1; }));
    QTest::mouseClick(view->findChild<QWidget *>(QStringLiteral("confirmChip")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sent.isEmpty(); }));
    // Both line breaks become carriage returns, the final one included, so the last line runs as
    // well.
    EXPECT_EQ(sent, QByteArray("echo one\rrm -rf <b>~</b>\r"));
}

TEST_F(TerminalViewTest, ProgramsThatAskGetTheMouseAndShiftStillSelects)
{
    // Mode 1000 asks for button presses and releases, and mode 1006 selects the SGR format of the
    // reports.
    terminal.write(QStringLiteral("clickable text\r\n\x1b[?1000h\x1b[?1006h"));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(4, 2));
    // Reports count from one, so column 4 and row 2 become 5;3. The leading 0 is the left button,
    // M marks the press and m the release.
    EXPECT_EQ(sent, QByteArray("\x1b[<0;5;3M\x1b[<0;5;3m"));
    EXPECT_TRUE(view->selectedText().isEmpty());
    sent.clear();
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::ShiftModifier, leftOf(0, 0));
    QTest::mouseMove(view.get(), leftOf(9, 0));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::ShiftModifier, leftOf(9, 0));
    EXPECT_TRUE(sent.isEmpty());
    // The drag ends at the left edge of column 9, so the nine letters in columns 0 to 8 are
    // selected.
    EXPECT_EQ(view->selectedText(), QStringLiteral("clickable"));
}

// Cells with one background side by side leave no seam at any pixel ratio.
TEST_F(TerminalViewTest, PaintsWithoutSeamsAtPixelRatiosOneOneAndAHalfAndTwo)
{
    terminal.write(QStringLiteral("\x1b[44m                                        \x1b[0m\r\n"
                                  "\x1b[1;33mbold yellow\x1b[0m \x1b[4munderlined\x1b[0m 中文 CJK \x1b[7m reverse \x1b[0m\r\n"
                                  "\x1b[38;2;255;128;0mtruecolor\x1b[0m \x1b[38;5;45m256-colour\x1b[0m $ "));
    view->repaint();
    const QString folder = QDir(buildDir()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    for (const qreal dpr : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(dpr);
        // The image has the physical size: a view of 800 by 480 at ratio 1.5 needs 1200 by 720
        // pixels. Setting the ratio afterwards lets the view paint in its own logical coordinates.
        QImage image((QSizeF(view->size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        view->render(&image);
        image.save(QDir(folder).filePath(QStringLiteral("terminal_view_dpr%1.png").arg(int(dpr * 10))));
        // Along the blue row, every pixel is blue.
        const QSizeF cell = view->cellSize();
        // Logical positions are scaled to physical pixels by hand, as pixelColor() does not apply
        // the ratio. With cells 20 high at 1.5 this is (8 + 10) * 1.5 = 27.
        const int y = int((8 + cell.height() / 2) * dpr);
        const QColor blue = image.pixelColor(int((8 + cell.width() * 2) * dpr), y);
        // Makes sure that the reference pixel is really blue, as a row left unpainted would also
        // be uniform.
        EXPECT_GT(blue.blue(), 150);
        // Starts just inside the margin, at x = 13 for ratio 1.5, and stops in the middle of the
        // fortieth cell, so it crosses all 39 boundaries between the blue cells.
        for (int x = int((8 + 0.5) * dpr) + 1; x < int((8 + 39.5 * cell.width()) * dpr); ++x)
            ASSERT_EQ(image.pixelColor(x, y), blue) << "x " << x;
    }
}

} // namespace
