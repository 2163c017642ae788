#include "WinXP.h"

#include "Error.h"

TWinXP::TWinXP(QObject* owner) : QObject(owner)
{
    if (!owner || !owner->inherits("QMainWindow"))
        throw quenlow::Error("Control parent must be a form!");
    // The count includes this one, already registered with its owner.
    const auto instances = owner->findChildren<TWinXP*>(Qt::FindDirectChildrenOnly);
    if (instances.size() >= 2)
        throw quenlow::Error("Only one instance of TWinXP allowed on form");
}
