#pragma once

#include <QObject>

/**
 * The window's visual-styles component. It belongs on a form (a main window),
 * once: the constructor throws quenlow::Error otherwise, and the form fails to
 * be created. Placed right, it gives the application its themed look and the
 * form its icon, and names the application and its version where the program
 * has not done so.
 *
 *     auto* style = new TWinXP(form);   // form owns it
 */
class TWinXP : public QObject {
    Q_OBJECT

public:
    explicit TWinXP(QObject* owner);
};
