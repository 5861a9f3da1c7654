#pragma once

// kit::HelpViewer — the application's help book in a window of its own. The book is the folder
// named by the main bundle's "CFBundleHelpBookName" among the resources, with its start page
// "index.html"; pages are plain local HTML with named anchors, shown by a text browser that loads
// nothing from the network. Links inside the book are followed in the window; http, https and mailto
// links go to the desktop; every other link is ignored. Main thread only.

#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace kit {

class HelpViewer
{
public:
    static HelpViewer &shared();

    // Shows the book at `anchor` (its top when empty or when the page has no such anchor) and
    // brings the window forward. False with a message when the book is not there; the caller shows
    // it (see openHelpAnchorOrAlert). A window not shown yet opens centred on the window of `parent`.
    bool openHelpAnchor(const QString &anchor, QString *error = nullptr, const QWidget *parent = nullptr);
    // The same, telling the user in an alert over `parent` when the book is missing.
    void openHelpAnchorOrAlert(const QString &anchor, QWidget *parent = nullptr);

    // The start page of the bundle's book, or an empty string when there is none.
    static QString bookIndexPath();

    // The window and its browser once opened (tests).
    QWidget *window() const { return window_; }
    QTextBrowser *browser() const { return browser_; }

    // Who opens outside links (the desktop's opener unless replaced, in tests).
    void setExternalOpener(std::function<void(const QUrl &)> opener) { opener_ = std::move(opener); }

private:
    HelpViewer() = default;
    void makeWindow();
    void linkClicked(const QUrl &url);

    QPointer<QWidget> window_;
    QPointer<QTextBrowser> browser_;
    QString folder_;
    std::function<void(const QUrl &)> opener_;
};

} // namespace kit
