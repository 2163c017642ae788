#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TTextPane;

/**
 * A find bar for a window's panes, hidden until open(). It searches the pane
 * that has the focus, or had it last: a match is selected there and scrolled
 * into view, the search going round from the other end when it runs out
 * ("Wrapped") and saying "Not found" in the bar. Enter finds the next match,
 * Shift+Enter the one before, F3 and Shift+F3 likewise anywhere in the
 * window; Escape closes the bar and gives the focus back to the pane.
 *
 *     auto* bar = new TFindBar({memo1, viewer}, parent);
 *     layout->addWidget(bar);   // takes no room until it is opened
 *     bar->open();
 */
class TFindBar : public QFrame {
    Q_OBJECT

public:
    /** A bar for `panes`; until one of them has had the focus it searches the last. */
    TFindBar(const QList<TTextPane*>& panes, QWidget* parent);

    /** The pane the bar searches. */
    TTextPane* pane() const;
    /** Shows the bar for the pane focused last, the text to find selected (a short selection of one line there becomes it). */
    void open();
    /** Hides the bar; the pane gets the focus back. */
    void dismiss();
    void findNext();
    void findPrevious();
    /** Asks for a line of the pane focused last and puts the caret at its start. */
    void askLine();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void find(bool forward);
    void target(TTextPane* pane);
    void say(const QString& status);

    QList<TTextPane*> panes_;
    QPointer<TTextPane> last_;
    // The pane's own colours for a selection without the focus, while the bar shows its matches.
    QPointer<TTextPane> shown_;
    QColor inactiveHighlight_;
    QColor inactiveHighlightedText_;
    QLineEdit* edit_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* previous_ = nullptr;
    QCheckBox* matchCase_ = nullptr;
    QLabel* status_ = nullptr;
    QToolButton* close_ = nullptr;
};
