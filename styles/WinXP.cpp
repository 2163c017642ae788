#include "WinXP.h"

#include "quenlow/Error.h"
#include "QuenlowVersion.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyle>
#include <QStyleFactory>

namespace {

// Fusion marks keyboard focus in the highlight colour, which all but vanishes
// on silver; a dotted frame inside the control, as the classic look drew it,
// shows on any background.
class FocusFrameStyle : public QProxyStyle {
public:
    explicit FocusFrameStyle(QStyle* base) : QProxyStyle(base) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        const bool framed = element == CE_PushButton || element == CE_CheckBox;
        if (!framed || !(option->state & State_HasFocus) || !(option->state & State_KeyboardFocusChange))
            return;
        QRect frame = option->rect.adjusted(3, 3, -4, -4);
        if (element == CE_CheckBox)
            frame = subElementRect(SE_CheckBoxFocusRect, option, widget).adjusted(0, 0, -1, -1);
        painter->save();
        painter->setPen(QPen(option->palette.color(QPalette::WindowText), 1, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(frame);
        painter->restore();
    }
};

// A style the desktop asked for, through QT_STYLE_OVERRIDE or a platform
// theme (Breeze under KDE, the native style on Windows), stays. Otherwise the
// built-in Fusion style, with its light palette even on a dark desktop, so
// the controls read well on the silver form.
void applyThemedLook()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || qEnvironmentVariableIsSet("QT_STYLE_OVERRIDE"))
        return;
    QStyle* style = QApplication::style();
    if (qobject_cast<QProxyStyle*>(style) || style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        return;
    const QPalette light = style->standardPalette();
    QApplication::setStyle(new FocusFrameStyle(QStyleFactory::create(style->name())));
    if (QApplication::palette() != light)
        QApplication::setPalette(light);
}

QIcon mainIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/quenlow.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

TWinXP::TWinXP(QObject* owner) : QObject(owner)
{
    if (!owner || !owner->inherits("QMainWindow"))
        throw quenlow::Error("Control parent must be a form!");
    // The count includes this one, already registered with its owner.
    const auto instances = owner->findChildren<TWinXP*>(Qt::FindDirectChildrenOnly);
    if (instances.size() >= 2)
        throw quenlow::Error("Only one instance of TWinXP allowed on form");

    if (QCoreApplication::applicationVersion().isEmpty()) {
        QCoreApplication::setApplicationName(QStringLiteral(QUENLOW_PRODUCT_NAME));
        QCoreApplication::setApplicationVersion(QStringLiteral(QUENLOW_VERSION_TEXT));
    }
    applyThemedLook();
    static_cast<QMainWindow*>(owner)->setWindowIcon(mainIcon());
}
