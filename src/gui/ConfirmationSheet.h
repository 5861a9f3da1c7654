#pragma once

// A confirmation sheet the user can switch off for good. With a suppression key whose boolean user
// default is YES the closure runs at once and nothing shows. Otherwise an alert with the title, the
// default and alternate buttons and the informative text shows as a sheet of the window, with its
// suppression check box exactly when a key was given; the default button (return code 1) stores YES
// under the key when the box is ticked and then runs the closure; any other button does nothing.
//
// The informative text is a format string of the program's own (kit::format: %@, %d, ...) and its
// arguments; text that comes from the user goes only into the arguments, where nothing in it is read
// as a format ("%1" or "%@" in a feed title stays as it is):
//
//     beginConfirmationSheetModalForWindow(window, u"SuppressDeleteFeedWarning"_s, kit::localized("Delete feed?"),
//         kit::localized("Delete"), kit::localized("Cancel"), [=] { deleteFeed(feed); },
//         kit::localized("The feed \"%@\" will be removed from all instruments."), feed->title());

#include "kit/Format.h"

#include <QString>

#include <functional>
#include <span>

class QWidget;

void beginConfirmationSheetModalForWindowWithText(QWidget *window, const QString &suppressionKey, const QString &title,
                                                  const QString &defaultButton, const QString &alternateButton,
                                                  std::function<void()> confirm, const QString &informativeText);

template <typename... Args>
void beginConfirmationSheetModalForWindow(QWidget *window, const QString &suppressionKey, const QString &title,
                                          const QString &defaultButton, const QString &alternateButton,
                                          std::function<void()> confirm, const kit::FormatString &informativeText,
                                          const Args &...arguments)
{
    beginConfirmationSheetModalForWindowWithText(window, suppressionKey, title, defaultButton, alternateButton,
                                                 std::move(confirm), kit::format(informativeText, arguments...));
}
