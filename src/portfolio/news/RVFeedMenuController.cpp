/*
 * Builds the menu of predefined news feeds from a property list and turns feed address templates
 * into concrete addresses for an instrument. The menu part reads the list afresh on each call, so
 * a changed file or path shows up in the next menu. The address part collects an instrument's
 * symbols and values as variables, expands the template with them and accepts the result only if
 * isFeedURL does. The one piece of shared state is the path that can replace the bundled list.
 */
#include "RVFeedMenuController.h"

#include "foundation/RVLog.h"
#include "foundation/RVTemplateEngine.h"

#include "model/RVInstrument.h"
#include "quotedata/RVSymbologyManager.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/PropertyList.h"
#include "kit/ui/ActionRouter.h"

#include <QFileInfo>
#include <QMenu>
#include <QUrl>

namespace {

QString &feedsListPathOverride()
{
    static QString path;
    return path;
}

// An override that is empty means none is set, so the bundle's feeds.plist is used.
QString feedsListPath()
{
    const QString &path = feedsListPathOverride();
    return path.isEmpty() ? kit::Bundle::main().pathForResource(QStringLiteral("feeds"), QStringLiteral("plist"))
                          : path;
}

// Strings, numbers and dates can stand in a template as text; containers and nulls cannot.
bool isPlainValue(const kit::Value &value) { return value.isString() || value.isNumber() || value.isDate(); }

} // namespace

RVFeedMenuController &RVFeedMenuController::sharedInstance()
{
    static RVFeedMenuController shared;
    return shared;
}

void RVFeedMenuController::setFeedsListPath(const QString &path) { feedsListPathOverride() = path; }

// No list (nothing returned) differs from an empty list: feedMenu gives no menu for the first, but
// a menu with just the custom item for the second.
std::optional<kit::Array> RVFeedMenuController::feedsList()
{
    const QString path = feedsListPath();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        RV_LOG_ERROR("Could not find feeds file.");
        return std::nullopt;
    }
    kit::Value list;
    QString problem;
    // The size test stands first so that a file over 1 MiB is never read. The root also has to be
    // an array, since feedMenu walks it as one.
    if (QFileInfo(path).size() > 1024 * 1024 || !kit::readPropertyListFile(path, &list, &problem) || !list.isArray()) {
        RV_LOG_ERROR("Could not load feeds file.");
        return std::nullopt;
    }
    return list.toArray();
}

// Returns null when the list cannot be loaded, so the caller has to check before using the menu.
QMenu *RVFeedMenuController::feedMenu(QWidget *parent, kit::Responder *target) const
{
    KIT_ASSERT_MAIN_THREAD();
    const std::optional<kit::Array> feeds = feedsList();
    if (!feeds)
        return nullptr;
    auto *menu = new QMenu(parent);
    kit::setMenuTitle(menu, QStringLiteral("Feed Menu"));
    for (const kit::Value &element : *feeds) {
        // An element that is not a dictionary becomes an empty one, has no name or url and so ends
        // up as a separator. That is also how the list marks its groups.
        const kit::Dictionary entry = element.isDictionary() ? element.toDictionary() : kit::Dictionary();
        const kit::Value &name = entry.value(QStringLiteral("name"));
        const kit::Value &url = entry.value(QStringLiteral("url"));
        if (!name.isString() || !url.isString()) {
            menu->addSeparator();
            continue;
        }
        // The item carries the whole entry, not just the address, so the action can read the
        // entry's other keys.
        kit::addMenuItem(menu, name.toString(), QStringLiteral("addPredefinedFeed:"), kit::Value(entry), target);
    }
    menu->addSeparator();
    kit::addMenuItem(menu, kit::localized("Add Custom Feed…"), QStringLiteral("addNewsFeed:"), kit::Value(), target);
    return menu;
}

// Starts with the symbols of all symbologies and then lays the instrument's own values over them.
// An object that is not an RVInstrument gets the symbols alone.
kit::Dictionary RVFeedMenuController::variablesForInstrument(const kit::Object &instrument)
{
    kit::Dictionary variables =
        RVSymbologyManager::sharedInstance().dictionaryWithSymbolsInAllSymbologiesForInstrument(instrument);
    if (const auto *known = dynamic_cast<const RVInstrument *>(&instrument)) {
        // The instrument's own values win over symbols of the same name; a null value is no value.
        for (const auto &[key, value] : known->dictionaryWithValues()) {
            if (isPlainValue(value))
                variables.insert(key, value);
            else
                variables.remove(key);
        }
    }
    return variables;
}

// Gives an address ready for use, or nothing if the template is null, the expansion fails or the
// result is no feed address.
std::optional<QString> RVFeedMenuController::expandedURLForTemplate(const QString &urlTemplate,
                                                                    const kit::Dictionary &variables)
{
    if (urlTemplate.isNull())
        return std::nullopt;
    // The variables are filtered again because callers can pass a dictionary that did not come
    // from variablesForInstrument.
    kit::Dictionary plain;
    for (const auto &[key, value] : variables)
        if (isPlainValue(value))
            plain.insert(key, value);
    RVTemplateEngine engine;
    // Encoding applies to the inserted values, so a space within a symbol becomes %20 instead of
    // breaking the address.
    engine.setEscaping(RVTemplateEscaping::URLPercentEncoding);
    engine.setMaximumResultLength(64 * 1024);
    std::optional<QString> expanded = engine.stringByExpandingTemplate(urlTemplate, plain);
    if (!expanded)
        return std::nullopt;
    // Characters that may not stand in an address (spaces, non-ASCII letters written in the template)
    // are encoded; what is encoded already stays so.
    const QUrl url(expanded->trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QString result = QString::fromUtf8(url.toEncoded());
    // The check runs on the expanded text because a variable may supply the scheme or the host,
    // which the template alone does not show.
    if (!isFeedURL(result))
        return std::nullopt;
    return result;
}

std::optional<QString> RVFeedMenuController::expandedURLForTemplate(const QString &urlTemplate,
                                                                    const kit::Object &instrument)
{
    return expandedURLForTemplate(urlTemplate, variablesForInstrument(instrument));
}

// Requires http or https and a host, so a "file" address or a bare word is refused. Surrounding
// spaces are ignored for the test, but the caller's text keeps them.
bool RVFeedMenuController::isFeedURL(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}
