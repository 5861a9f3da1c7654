/*
 * Keeps a table from nib names to the functions that build views or fill windows. Both kinds share
 * one table of variants, so a name can stand for only one kind. The public functions are thin
 * wrappers around registerBuilder and lookUp, which check the kind held in the variant.
 */
#include "RVNib.h"

#include "kit/Assert.h"

#include <QHash>

#include <variant>

namespace {

using Builder = std::variant<RVNib::ViewBuilder, RVNib::WindowBuilder>;

// Created on first use, so a registration made during static initialisation finds the table ready.
QHash<QString, Builder> &builders()
{
    static QHash<QString, Builder> table;
    return table;
}

template <class Kind>
void registerBuilder(const QString &nibName, Kind builder)
{
    KIT_ASSERT_MSG(!nibName.isEmpty() && builder, "An interface builder needs a name and a function.");
    // An existing entry must hold the same kind; it is then replaced by the insert below.
    auto it = builders().find(nibName);
    if (it != builders().end())
        KIT_ASSERT_MSG(
            std::holds_alternative<Kind>(*it),
            qPrintable(QStringLiteral("The nib \"%1\" is registered as a view and as a window.").arg(nibName)));
    builders().insert(nibName, Builder(std::move(builder)));
}

// The reference points into the table, so a later registration may invalidate it. Callers should
// use it at once or copy the function.
template <class Kind>
const Kind &lookUp(const QString &nibName, const char *kind)
{
    const auto it = builders().constFind(nibName);
    KIT_ASSERT_MSG(it != builders().cend(),
                   qPrintable(QStringLiteral("No interface builder is registered for the nib \"%1\".").arg(nibName)));
    KIT_ASSERT_MSG(std::holds_alternative<Kind>(*it),
                   qPrintable(QStringLiteral("The nib \"%1\" is not a %2.").arg(nibName, QLatin1String(kind))));
    return std::get<Kind>(*it);
}

} // namespace

namespace RVNib {

void registerViewBuilder(const QString &nibName, ViewBuilder builder) { registerBuilder(nibName, std::move(builder)); }

void registerWindowBuilder(const QString &nibName, WindowBuilder builder)
{
    registerBuilder(nibName, std::move(builder));
}

// A name registered as a window answers false here, where viewBuilder would assert.
bool hasViewBuilder(const QString &nibName)
{
    const auto it = builders().constFind(nibName);
    return it != builders().cend() && std::holds_alternative<ViewBuilder>(*it);
}

bool hasWindowBuilder(const QString &nibName)
{
    const auto it = builders().constFind(nibName);
    return it != builders().cend() && std::holds_alternative<WindowBuilder>(*it);
}

const ViewBuilder &viewBuilder(const QString &nibName) { return lookUp<ViewBuilder>(nibName, "view"); }

const WindowBuilder &windowBuilder(const QString &nibName) { return lookUp<WindowBuilder>(nibName, "window"); }

// Only the ending is cut, and case matters. The name "Controller" alone gives an empty string,
// which registerBuilder does not accept.
QString defaultNibNameForClassName(const QString &className)
{
    static const QString suffix = QStringLiteral("Controller");
    if (className.endsWith(suffix))
        return className.left(className.size() - suffix.size());
    return className;
}

} // namespace RVNib
