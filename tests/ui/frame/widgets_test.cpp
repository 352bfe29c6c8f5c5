/*
 * Tests the generic widgets without the whole app: dialogs, the progress overlay, snack bars, menu
 * rows, the back action chain and picture labels. WidgetsTest supplies a plain window as parent,
 * child() finds pieces in it by object name, and ask() runs a confirm dialog from opening to
 * answer. Closed layers are deleted through Qt's deferred deletion, so the tests send those events
 * themselves where a layer has to be really gone. Timed behaviour is awaited with waitUntil.
 */
#include "ui_test.h"

#include "app/assets.h"
#include "app/back_action_chain.h"
#include "app/tray_notifier.h"
#include "app/ui_globals.h"
#include "utilities/async.h"
#include "widgets/alert_dialog.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/image_background.h"
#include "widgets/menu_items.h"
#include "widgets/modal_layer.h"
#include "widgets/overlays.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTextDocument>
#include "fixtures/test_namespaces.h"

namespace {

// A bare window for the generic pieces.
class WidgetsTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(900, 650);
        window->show();
    }
    void TearDown() override
    {
        // The window goes before the base fixture is torn down, and its children with it.
        // Deletions still queued are then carried out, so none is left over for the next test.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UiTest::TearDown();
    }
    template <typename T = QWidget>
    T *child(const QString &name) const
    {
        // findChild searches the whole tree below the window, so dialogs laid over it are found as
        // well.
        return window->findChild<T *>(name);
    }
    // Runs confirmDialog and lets `act` answer it.
    std::optional<bool> ask(const std::function<void()> &act)
    {
        // Answered dialogs are gone before the next one opens.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Starts empty, and an empty optional equals neither true nor false. A dialog that never
        // answers therefore fails the comparison in either case.
        std::optional<bool> answer;
        // Window and result are passed as parameters, not captured: a coroutine keeps its
        // parameters in its own frame, while captures would live in the lambda object.
        auto run = [](QWidget *w, std::optional<bool> *out) -> QCoro::Task<> {
            *out = co_await confirmDialog(w, QStringLiteral("Proceed?"));
        };
        startDetached(run(window.get(), &answer));
        // The coroutine runs up to its first wait inside startDetached, so the dialog must already
        // exist here, before act() looks for its buttons.
        EXPECT_NE(child(QStringLiteral("confirmDialog")), nullptr);
        act();
        waitUntil([&] { return answer.has_value(); });
        return answer;
    }
    std::unique_ptr<QWidget> window;
};

TEST_F(WidgetsTest, ConfirmDialogIsTrueOnlyForConfirm)
{
    // Of the four ways to close the dialog tried here only the confirm chip gives true; cancel,
    // barrier and Escape give false.
    EXPECT_EQ(ask([&] { click(child(QStringLiteral("confirmChip"))); }), true);
    EXPECT_EQ(ask([&] { click(child(QStringLiteral("cancelChip"))); }), false);
    // A click on the barrier, outside the card.
    EXPECT_EQ(ask([&] { QTest::mouseClick(child(QStringLiteral("confirmDialogLayer")), Qt::LeftButton, {}, QPoint(5, 5)); }),
              false);
    // The back action closes it without an answer.
    EXPECT_EQ(ask([&] { QTest::keyClick(child(QStringLiteral("cancelChip")), Qt::Key_Escape); }), false);
    // Each of the four dialogs must also have been taken off the count of open layers.
    EXPECT_EQ(ModalLayer::openCount(), 0);
}

TEST_F(WidgetsTest, ConfirmDialogShowsTheLocalisedChips)
{
    ConfirmDialog::show(window.get(), QStringLiteral("Delete?"));
    EXPECT_EQ(child<QLabel>(QStringLiteral("confirmDialogTitle"))->text(), QStringLiteral("Delete?"));
    EXPECT_EQ(child<QAbstractButton>(QStringLiteral("cancelChip"))->text(), QStringLiteral("取消"));
    EXPECT_EQ(child<QAbstractButton>(QStringLiteral("confirmChip"))->text(), QStringLiteral("确认"));
    // The focus starts on the harmless choice.
    EXPECT_EQ(window->focusWidget(), child(QStringLiteral("cancelChip")));
}

TEST_F(WidgetsTest, ProgressOverlayOnlyClosesByItsCaller)
{
    // QPointer turns null when the object is deleted, which lets the test tell a closed overlay
    // from one that is still there.
    QPointer<ModalLayer> overlay = Overlays::showOverlay(window.get(), QStringLiteral("登录 ..."));
    auto *card = child(QStringLiteral("progressOverlay"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->size(), QSize(400, 120));
    EXPECT_EQ(child<ElidedLabel>(QStringLiteral("progressOverlayText"))->text(), QStringLiteral("登录 ..."));
    // The point (5, 5) lies in the corner, outside the card of 400 by 120. Neither this click nor
    // the Escape after it may close the overlay.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    backActions->watchInput();
    QTest::keyClick(overlay, Qt::Key_Escape);
    QCoreApplication::processEvents();
    ASSERT_FALSE(overlay.isNull());
    EXPECT_FALSE(overlay->isFinished());
    overlay->dismiss();
    // dismiss() leaves the deletion to a deferred event; only after that is sent does the pointer
    // become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(overlay.isNull());
}

TEST_F(WidgetsTest, SnackBarsShowOneAfterAnotherAndTellWhenClosed)
{
    QStringList closed;
    SnackBar *first = SnackBar::show(window.get(), QStringLiteral("first"));
    SnackBar *second = SnackBar::show(window.get(), QStringLiteral("second"));
    QObject::connect(first, &SnackBar::closed, [&] { closed << QStringLiteral("first"); });
    QObject::connect(second, &SnackBar::closed, [&] { closed << QStringLiteral("second"); });
    EXPECT_TRUE(first->isShowing());
    // The second bar waits for its turn although show() has already returned it.
    EXPECT_FALSE(second->isShowing());
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));
    // The next bar is up as soon as the first reports that it closed. The first one is not touched
    // after that point, as it may be deleted.
    EXPECT_TRUE(second->isShowing());
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 2; }));
    EXPECT_EQ(closed, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

// Names from a server reach these pieces; markup in them is shown, not obeyed.
TEST_F(WidgetsTest, MarkupInOutsideTextIsShownAsTyped)
{
    // Read as rich text, the tags would vanish from the shown text and the image address might be
    // loaded. The comparisons below therefore expect every character back.
    const QString hostile = QStringLiteral("<b>home</b><img src=\"http://127.0.0.1:9/x.png\">");
    SnackBar *bar = SnackBar::show(window.get(), QStringLiteral("已提交: 复制 ") + hostile);
    EXPECT_EQ(shownText(bar->findChild<QLabel *>(QStringLiteral("snackBarText"))), QStringLiteral("已提交: 复制 ") + hostile);
    bar->dismiss();

    ConfirmDialog::show(window.get(), hostile + QStringLiteral(" ?"));
    EXPECT_EQ(shownText(child<QLabel>(QStringLiteral("confirmDialogTitle"))), hostile + QStringLiteral(" ?"));
    // Closed first, so that topmost() means the alert dialog when it is called again below.
    ModalLayer::topmost()->finish(false);

    AlertContent alert;
    alert.title = hostile;
    alert.content = hostile;
    AlertDialog::show(window.get(), alert);
    EXPECT_EQ(shownText(child<QLabel>(QStringLiteral("alertDialogTitle"))), hostile);
    EXPECT_EQ(shownText(child<QLabel>(QStringLiteral("alertDialogContent"))), hostile);
    ModalLayer::topmost()->finish(false);

    // The desktop's notifications: escaped where the service reads markup, as typed where it draws plain text.
    QTextDocument notice;
    // A round trip: the escaped form is read as HTML, and the plain text that comes out must equal
    // the input. An unescaped "<b>" would be taken as a tag and be lost.
    notice.setHtml(TrayNotifier::shownForm(hostile, true));
    EXPECT_EQ(notice.toPlainText(), hostile);
    EXPECT_EQ(TrayNotifier::shownForm(hostile, false), hostile);
}

TEST_F(WidgetsTest, MenuItemRowIsIconGapAndWhiteLabel)
{
    static const MenuItem item{QStringLiteral("新文件夹"), QStringLiteral("folder")};
    static const MenuItem sameText{QStringLiteral("新文件夹"), QStringLiteral("folder")};
    EXPECT_TRUE(item == item);
    // Items compare by identity: equal text and icon do not make two items the same choice.
    EXPECT_FALSE(item == sameText);
    // The row is built without a parent, so the unique_ptr has to own it.
    std::unique_ptr<QWidget> row(MenuItems::buildItem(item));
    const auto labels = row->findChildren<QLabel *>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.at(0)->size(), QSize(22, 22));
    EXPECT_EQ(labels.at(1)->text(), QStringLiteral("新文件夹"));
    EXPECT_EQ(row->layout()->spacing(), 10);
}

TEST_F(WidgetsTest, BackHandlersRunNewestFirstAndHearWhetherOneTookIt)
{
    // A chain of its own, so no handlers from elsewhere can mix with the order tested here.
    BackActionChain chain;
    QStringList calls;
    QObject older;
    QObject newer;
    chain.add(&older, [&](bool taken) -> QCoro::Task<bool> {
        // The bool is written as 0 or 1, so "older:1" means that the older handler was told a
        // newer one had taken the action.
        calls << QStringLiteral("older:%1").arg(taken);
        co_return false;
    });
    chain.add(&newer, [&](bool taken) -> QCoro::Task<bool> {
        calls << QStringLiteral("newer:%1").arg(taken);
        co_return true;
    });
    bool defaultRan = false;
    chain.setDefaultAction([&] { defaultRan = true; });
    EXPECT_TRUE(blockOn(chain.dispatch()));
    // Taking the action does not stop the chain: the older handler still runs and learns of it.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("newer:0"), QStringLiteral("older:1")}));
    // A handler whose owner is gone no longer runs; without takers the default runs.
    {
        QObject gone;
        // This handler would take the action if it ran, and the default would then stay out. The
        // default running below shows that it was skipped along with its destroyed owner.
        chain.add(&gone, [&](bool) -> QCoro::Task<bool> { co_return true; });
    }
    calls.clear();
    // Removes the handler added second, the one that takes the action. Only the older one is left,
    // and it hears 0.
    chain.remove(2);
    // trigger() is not awaited here as dispatch() was, so the test waits for the default action to
    // set its flag.
    chain.trigger();
    ASSERT_TRUE(waitUntil([&] { return defaultRan; }));
    EXPECT_EQ(calls, QStringList{QStringLiteral("older:0")});
}

} // namespace

// A picture label sizes itself from the picture's proportions, draws it centred
// and tinted when asked, and draws again at another size from the file.
TEST_F(WidgetsTest, PictureLabelKeepsProportionsAndTints)
{
    // A width of 0 leaves the width to be worked out from the height: a picture of 300 by 100
    // would become 216 by 72.
    PictureLabel banner(QStringLiteral("assets/images/banner_white.png"), QSize(0, 72));
    const QSize natural = QImageReader(Assets::path(QStringLiteral("assets/images/banner_white.png"))).size();
    ASSERT_TRUE(natural.isValid());
    EXPECT_EQ(banner.width(), qRound(double(natural.width()) * 72 / natural.height()));
    EXPECT_EQ(banner.height(), 72);

    PictureLabel logo(QStringLiteral("assets/images/logo_white_slash.png"), QSize(150, 150));
    EXPECT_EQ(logo.size(), QSize(150, 150));
    // Draws the widget on a clear image and counts the pixels with full alpha. Half-transparent
    // edge pixels are left out, so the count stands for the solid part of the shape.
    auto opaquePixels = [](QWidget &w) {
        QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // the picture alone, no window background
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) == 255;
        return std::pair{count, image};
    };
    const auto [drawn, plain] = opaquePixels(logo);
    EXPECT_GT(drawn, 100) << "the picture is drawn";
    // 150 * 150 is 22500, the whole label; fewer opaque pixels mean that the background has not
    // been filled in.
    EXPECT_LT(drawn, 150 * 150) << "around it stays clear";
    logo.setTint(QColor(255, 0, 0));
    const auto [tintedCount, tinted] = opaquePixels(logo);
    EXPECT_EQ(tintedCount, drawn) << "a tint keeps the shape";
    // Starts as true and would stay so without any opaque pixel; the checks above, more than 100
    // drawn and the same count after tinting, rule that out.
    bool allRed = true;
    // Only fully opaque pixels are compared, since qRgb gives a colour with alpha 255 and a
    // blended edge pixel could not equal it.
    for (int y = 0; y < tinted.height(); ++y)
        for (int x = 0; x < tinted.width(); ++x)
            if (qAlpha(tinted.pixel(x, y)) == 255)
                allRed = allRed && tinted.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_TRUE(allRed);
}
