#pragma once

// Opening a web page or a new mail in the desktop's program for it (QDesktopServices). Where the
// desktop has none that can be opened, an alert on the window says so and gives the address to use
// by hand, so that a command never ends without anything to see.
//
//     RVOpenURLOrAlert(QUrl(QStringLiteral("https://ruvello.app/")), window);
//
// Main thread only.

#include <QUrl>

#include <functional>

class QWidget;

// True when the desktop took the URL; false after the alert (a sheet of the window, or modal when
// there is none).
bool RVOpenURLOrAlert(const QUrl &url, QWidget *window);

// What opens URLs: QDesktopServices::openUrl unless set (tests set one; empty sets it back).
void RVSetURLOpener(std::function<bool(const QUrl &)> opener);
