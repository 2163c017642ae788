#include "WinXP.h"

#include "Error.h"
#include "QuenlowVersion.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QStyle>
#include <QStyleFactory>

namespace {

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
    if (style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        return;
    const QPalette light = style->standardPalette();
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
