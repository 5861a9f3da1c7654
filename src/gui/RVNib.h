#pragma once

// The one registry of interface builders ("nibs"): the code that builds the view of a view
// controller or fills the window of a sheet, registered under the class name less "Controller"
// (RVPortfolioContentViewController -> "RVPortfolioContentView", RVStockSplitSheetController ->
// "RVStockSplitSheet"). View controllers and sheets both look their builder up here; asking for a
// nib that nobody registered is an assertion failure, never an empty window.
//
// Libraries register their builders from one register<Library>Interface() function that the
// application calls at start-up (a translation unit that only registers itself is dropped from a
// static library).

#include <QString>

#include <functional>

class QWidget;
class RVSheetController;
class RVSheetWindow;
class RVViewController;

namespace RVNib {

// Builds the view of a view controller.
using ViewBuilder = std::function<QWidget *(RVViewController &owner)>;
// Fills the window of a sheet with its controls.
using WindowBuilder = std::function<void(RVSheetController &owner, RVSheetWindow &window)>;

// Registers (or replaces) the builder of a nib. One name is either a view or a window: registering
// a name of the other kind is an assertion failure.
void registerViewBuilder(const QString &nibName, ViewBuilder builder);
void registerWindowBuilder(const QString &nibName, WindowBuilder builder);
bool hasViewBuilder(const QString &nibName);
bool hasWindowBuilder(const QString &nibName);

// The registered builder; a name without one (or with one of the other kind) is an assertion
// failure that names the nib.
const ViewBuilder &viewBuilder(const QString &nibName);
const WindowBuilder &windowBuilder(const QString &nibName);

// The class name less a trailing "Controller"; a name without it is itself the nib name.
QString defaultNibNameForClassName(const QString &className);

} // namespace RVNib
