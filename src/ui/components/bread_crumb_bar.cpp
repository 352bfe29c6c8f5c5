/*
 * Shows a folder path as a row of buttons in a strip that scrolls sideways. The path is cut into
 * crumbs once, in the constructor; a change of language renames the root and rebuilds the buttons
 * from the same crumbs. A click joins the crumbs up to that button into a path and passes it to
 * the callback. The scroll bars are hidden, and both the first scroll and the wheel go through
 * animateTo.
 */
#include "components/bread_crumb_bar.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "globals.h"
#include "models/db_user_manager.h"
#include "services/local_db/user.h"
#include "widgets/buttons.h"

#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

namespace varnok::ui {

namespace {

// The id without its dashes, the form rootDisplayName compares with the folder under /home:
// "12ab-34cd" becomes "12ab34cd". Empty when nobody is signed in.
QString signedInUserId()
{
    if (!dbUserManager.exists() || !dbUserManager->state())
        return {};
    return QString(dbUserManager->state()->supabaseId).remove(QLatin1Char('-'));
}

} // namespace

BreadCrumbBar::BreadCrumbBar(const QString &root, const QString &current, OnTap onTap, QWidget *parent)
    : QScrollArea(parent), m_root(root), m_current(current), m_crumbs(crumbsFor(root, current)), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("breadCrumbBar"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFixedHeight(40);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *row = new QWidget;
    m_row = new QHBoxLayout(row);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    setWidget(row);
    onLocaleChange(this, [this] {
        m_rootDisplayName = rootDisplayName(m_root, signedInUserId());
        rebuild();
    });
    // Waits until the row has been laid out, and reads the maximum only when the timer fires. The
    // timer is tied to this widget and does not fire after its destruction.
    QTimer::singleShot(300, this, [this] { animateTo(horizontalScrollBar()->maximum()); });
}

// Cuts the root off by its length, so the current path must begin with the root. For the root
// "/home/u1" and the path "/home/u1/a//b" the crumbs are "/home/u1", "a" and "b".
QStringList BreadCrumbBar::crumbsFor(const QString &root, const QString &current)
{
    QStringList crumbs{root};
    crumbs += current.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return crumbs;
}

QString BreadCrumbBar::rootDisplayName(const QString &root, const QString &userId)
{
    const QString home = QStringLiteral("/home/") + userId;
    if (root.startsWith(QLatin1String("/home/public")))
        return localized("shared-documents");
    // The folders inside the home come before the home itself, whose prefix they share; the other
    // way round they would be named as the user's documents. Without a user id these tests are
    // skipped, as the home would be just "/home/".
    if (!userId.isEmpty() && root.startsWith(home + QStringLiteral("/.backup")))
        return localized("backup-documents");
    if (!userId.isEmpty() && root.startsWith(home + QStringLiteral("/.trash")))
        return localized("trash-bin");
    if (!userId.isEmpty() && root.startsWith(home))
        return localized("my-documents");
    return QStringLiteral("/");
}

// Joins crumbs 0 to i. From "/home/u1", "a", "b" index 1 gives "/home/u1/a"; a root of "/" gets no
// second slash. An index past the end gives the whole path, an empty list an empty string.
QString BreadCrumbBar::pathOf(const QStringList &crumbs, int i)
{
    QString path = crumbs.value(0);
    for (int k = 1; k <= i && k < crumbs.size(); ++k)
        path += (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + crumbs.at(k);
    return path;
}

void BreadCrumbBar::rebuild()
{
    // Taking an item out of the layout passes it to the caller, so the button and its item are
    // both deleted. The stretch at the end has no widget, and deleting null is harmless.
    while (QLayoutItem *old = m_row->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    for (int i = 0; i < m_crumbs.size(); ++i) {
        const bool last = i == m_crumbs.size() - 1;
        const QString label = i == 0 ? m_rootDisplayName : m_crumbs.at(i);
        auto *button = Buttons::text(label, last ? Qt::white : AsTheme::withAlpha(Qt::white, 178), 14);
        button->setObjectName(QStringLiteral("crumb%1").arg(i));
        // Reached with Tab, but a mouse click does not take the focus.
        button->setFocusPolicy(Qt::TabFocus);
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (m_onTap)
                m_onTap(pathOf(m_crumbs, i));
        });
        m_row->addWidget(button);
    }
    m_row->addStretch(1);
}

void BreadCrumbBar::animateTo(int value)
{
    // No start value is set, so the animation starts from where the bar stands.
    auto *animation = new QPropertyAnimation(horizontalScrollBar(), "value", this);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::Linear);
    animation->setEndValue(std::clamp(value, 0, horizontalScrollBar()->maximum()));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void BreadCrumbBar::wheelEvent(QWheelEvent *event)
{
    // Uses the vertical wheel first and the horizontal one when that is zero. A step of 120 away
    // from the user moves the strip 120 to the left, where animateTo stops it at 0.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    animateTo(horizontalScrollBar()->value() - delta);
    event->accept();
}

} // namespace varnok::ui
