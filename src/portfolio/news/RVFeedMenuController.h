#pragma once

// RVFeedMenuController — the menu of the predefined news feeds, read from the bundle's "feeds.plist"
// (an array of dictionaries with "name", the menu title and the new feed's default title, and "url",
// a dollar-sign template; an element without either is a separator). Every call of feedMenu() builds
// a new menu: one item per feed (action "addPredefinedFeed:", the element as represented object), a
// separator, then "Add Custom Feed…" (action "addNewsFeed:"). A missing or unreadable list gives no
// menu (null), logged.
//
// The feed addresses: expandedURLForTemplate() fills a template from the variables of an instrument
// (variablesForInstrument: "<symbology>Symbol" for every symbology in which it has a symbol, then the
// values of its attributes). Each value is percent-encoded on its own as a URL component, so "AT&T"
// becomes "AT%26T" and a blank "%20", while the template's own text ("%20", "#", "&") stays as written.
// A bare variable ($name) that is missing or null makes the template unusable for the instrument; so
// does a result that is no http or https address with a host. Relationships are no variables.
//
// Main thread only.

#include "kit/Object.h"
#include "kit/Value.h"

#include <QString>

#include <optional>

class QMenu;
class QWidget;

namespace kit {
class Responder;
}

class RVFeedMenuController
{
public:
    static RVFeedMenuController &sharedInstance();

    // A new menu titled "Feed Menu" owned by the caller (parented to `parent` when given); null when
    // the feeds list is missing or unreadable. The items go to `target`, or along the responder chain
    // without one.
    QMenu *feedMenu(QWidget *parent = nullptr, kit::Responder *target = nullptr) const;

    // The feeds list: the bundle's unless set (tests; an empty path restores the bundle's).
    static void setFeedsListPath(const QString &path);
    // The list's elements; nothing when the list is missing ("Could not find feeds file.") or no
    // array ("Could not load feeds file."), both logged.
    static std::optional<kit::Array> feedsList();

    // The variables of an instrument for a feed template (null values left out: they count as missing).
    static kit::Dictionary variablesForInstrument(const kit::Object &instrument);
    // The address of a template for those variables, or nothing (see above).
    static std::optional<QString> expandedURLForTemplate(const QString &urlTemplate, const kit::Dictionary &variables);
    static std::optional<QString> expandedURLForTemplate(const QString &urlTemplate, const kit::Object &instrument);

    // Whether the text is an http or https address with a host (what a feed can be fetched from).
    static bool isFeedURL(const QString &text);

private:
    RVFeedMenuController() = default;
};
