#pragma once

#include <QObject>

/**
 * The window's visual-styles component. It belongs on a form (a main window),
 * once: the constructor throws quenlow::Error otherwise.
 *
 *     auto* style = new TWinXP(form);   // form owns it
 */
class TWinXP : public QObject {
    Q_OBJECT

public:
    explicit TWinXP(QObject* owner);
};
