/*
 * Builds a find bar over a fixed list of text panes and keeps track of which pane it searches. A
 * focus handler and open() feed target(), which records that pane. While the bar is visible,
 * target() also copies the pane's active highlight colours into its inactive ones, so a match
 * stays marked while the focus is in the bar's edit field. It puts the saved colours back when
 * another pane, or none, is shown. find() searches from the current selection and goes round once
 * from the other end, selects the match, and reports the outcome through say().
 */
#include "FindBar.h"

#include "TextPane.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace {

// Longer selections, or ones over several lines, are not what the user wants to find.
constexpr int kLongestOffered = 200;
// A search over a text this long may take a noticeable moment.
constexpr int kBusyFrom = 8 << 20;

} // namespace

// With an empty list last_ stays null, and find() and askLine() then do nothing.
TFindBar::TFindBar(const QList<TTextPane*>& panes, QWidget* parent)
    : QFrame(parent), panes_(panes), last_(panes.isEmpty() ? nullptr : panes.last())
{
    setObjectName("FindBar");
    setAccessibleName("Find");
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(4);
    auto* caption = new QLabel("Find:", this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("FindText");
    edit_->setAccessibleName("Find text");
    caption->setBuddy(edit_);
    auto button = [this](const char* name, const char* text, const char* tip) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAccessibleName(text);
        b->setToolTip(tip);
        b->setAutoDefault(false);
        return b;
    };
    next_ = button("FindNext", "Next", "Next match (Enter, F3)");
    previous_ = button("FindPrevious", "Previous", "Previous match (Shift+Enter, Shift+F3)");
    matchCase_ = new QCheckBox("Match case", this);
    matchCase_->setObjectName("MatchCase");
    matchCase_->setAccessibleName("Match case");
    status_ = new QLabel(this);
    status_->setObjectName("FindStatus");
    status_->setAccessibleName("Find status");
    status_->setTextFormat(Qt::PlainText);
    close_ = new QToolButton(this);
    close_->setObjectName("FindClose");
    close_->setAccessibleName("Close find bar");
    close_->setToolTip("Close (Escape)");
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setAutoRaise(true);

    layout->addWidget(caption);
    layout->addWidget(edit_, 1);
    layout->addWidget(next_);
    layout->addWidget(previous_);
    layout->addWidget(matchCase_);
    layout->addWidget(status_);
    layout->addStretch();
    layout->addWidget(close_);

    edit_->installEventFilter(this);
    // Editing the text or toggling case clears the status, so an old "Not found" does not stay on
    // screen.
    connect(edit_, &QLineEdit::textEdited, this, [this] { say({}); });
    connect(matchCase_, &QCheckBox::toggled, this, [this] { say({}); });
    connect(next_, &QPushButton::clicked, this, &TFindBar::findNext);
    connect(previous_, &QPushButton::clicked, this, &TFindBar::findPrevious);
    connect(close_, &QToolButton::clicked, this, &TFindBar::dismiss);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &TFindBar::dismiss);
    // On the parent, so that they still work while the bar is hidden.
    QWidget* holder = parent ? parent : this;
    connect(new QShortcut(QKeySequence(Qt::Key_F3), holder), &QShortcut::activated, this, &TFindBar::findNext);
    connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), holder), &QShortcut::activated, this,
            &TFindBar::findPrevious);

    // Up from the widget focused, as a pane may already be going when the focus moves.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Walks up from the newly focused widget, so focus on a child of a pane still targets that
        // pane; panes outside panes_ are ignored.
        for (QWidget* w = now; w; w = w->parentWidget())
            if (auto* pane = qobject_cast<TTextPane*>(w); pane && panes_.contains(pane))
                target(pane);
    });
    // The bar is not yet visible, so this only records the pane and leaves its palette alone.
    target(last_);
    hide();
}

TTextPane* TFindBar::pane() const
{
    return last_;
}

void TFindBar::open()
{
    if (TTextPane* pane = last_) {
        // A selection is offered only at 1 to 200 characters with no line break: a 12-character
        // word becomes the search text, while a 300-character selection keeps the old text.
        if (const int length = pane->selLength(); length > 0 && length <= kLongestOffered) {
            const QString selected = pane->textRange(pane->selStart(), pane->selStart() + length);
            if (!selected.contains(u'\r') && !selected.contains(u'\n'))
                edit_->setText(selected);
        }
    }
    say({});
    // show() comes before target() so that target() finds the bar visible and swaps the pane's
    // colours.
    show();
    target(last_);
    edit_->setFocus(Qt::ShortcutFocusReason);
    edit_->selectAll();
}

void TFindBar::dismiss()
{
    // The pane first, so that hiding the bar does not pass the focus on elsewhere.
    if (last_)
        last_->setFocus(Qt::OtherFocusReason);
    // Hiding before target() makes it see the bar invisible and restore the pane's own colours.
    hide();
    target(last_);
}

void TFindBar::findNext()
{
    find(true);
}

void TFindBar::findPrevious()
{
    find(false);
}

void TFindBar::find(bool forward)
{
    TTextPane* pane = last_;
    if (!pane)
        return;
    const QString what = edit_->text();
    // F3 with the bar hidden shows it; with no text to find, it opens the bar instead of
    // searching.
    if (what.isEmpty() || isHidden()) {
        if (isHidden())
            show();
        target(pane);
        if (what.isEmpty()) {
            open();
            return;
        }
    }
    // The wait cursor appears only for panes of 8 << 20 = 8,388,608 characters or more.
    const bool busy = pane->length() >= kBusyFrom;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    const int n = static_cast<int>(what.size());
    const int start = pane->selStart();
    const int end = start + pane->selLength();
    const bool matchCase = matchCase_->isChecked();
    // Forward starts at the selection's end, so the current match is skipped; backward starts at
    // its start.
    int at = pane->find(what, forward ? end : start, forward, matchCase);
    bool wrapped = false;
    if (at < 0) {
        // Round from the other end, over only what the first search did not read.
        at = forward ? pane->find(what, 0, true, matchCase, end + n - 1)
                     : pane->find(what, pane->length(), false, matchCase, std::max(0, start - n + 1));
        wrapped = at >= 0;
    }
    if (busy)
        QApplication::restoreOverrideCursor();
    if (at < 0) {
        say("Not found");
        return;
    }
    // The match becomes the pane's selection.
    pane->setSelStart(at);
    pane->setSelLength(n);
    say(wrapped ? "Wrapped" : QString());
}

void TFindBar::askLine()
{
    TTextPane* pane = last_;
    if (!pane)
        return;
    // The count is floored at 1 so that the dialog's range stays valid for an empty pane.
    const int lines = std::max(1, pane->lineCount());
    QInputDialog dialog(window());
    dialog.setObjectName("GoToLine");
    dialog.setAccessibleName("Go to line");
    dialog.setWindowTitle("Go to line");
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setLabelText(QString("Line (1 to %1):").arg(lines));
    dialog.setIntRange(1, lines);
    dialog.setIntValue(std::min(pane->lineAt(pane->caretPosition()), lines));
    // The dialog's spin box, when found, is given a name for accessibility.
    if (auto* number = dialog.findChild<QSpinBox*>())
        number->setAccessibleName("Line number");
    if (dialog.exec() != QDialog::Accepted || !pane)
        return;
    pane->goToLine(dialog.intValue());
    pane->setFocus(Qt::OtherFocusReason);
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter searches forward and Shift+Enter backward; returning true keeps the key from
            // reaching the line edit.
            find(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void TFindBar::target(TTextPane* pane)
{
    // A pane may hide its selection while it has no focus; the bar's matches show all the same.
    TTextPane* const show = isVisible() ? pane : nullptr;
    if (shown_ != show) {
        // The pane that loses the bar gets back the inactive colours saved when it gained it.
        if (shown_) {
            QPalette colours = shown_->palette();
            colours.setColor(QPalette::Inactive, QPalette::Highlight, inactiveHighlight_);
            colours.setColor(QPalette::Inactive, QPalette::HighlightedText, inactiveHighlightedText_);
            shown_->setPalette(colours);
        }
        shown_ = show;
        if (show) {
            // The inactive colours are saved before being overwritten with the active ones.
            QPalette colours = show->palette();
            inactiveHighlight_ = colours.color(QPalette::Inactive, QPalette::Highlight);
            inactiveHighlightedText_ = colours.color(QPalette::Inactive, QPalette::HighlightedText);
            colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Active, QPalette::Highlight));
            colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                             colours.color(QPalette::Active, QPalette::HighlightedText));
            show->setPalette(colours);
        }
    }
    // last_ is updated even while the bar is hidden, so the next search goes to the pane focused
    // last.
    last_ = pane;
    if (pane)
        edit_->setPlaceholderText("in " + pane->accessibleName());
}

void TFindBar::say(const QString& status)
{
    // An unchanged status returns early, so no repeated accessibility event is sent.
    if (status_->text() == status)
        return;
    status_->setText(status);
    status_->setAccessibleDescription(status);
    // The DescriptionChanged event lets assistive tools announce the new status.
    QAccessibleEvent changed(status_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}
