/*
 * Registers the instrument kinds for access by key and implements what they do beyond plain
 * storage: notes, values in a currency, sectors, ratings and fund weights. State is kept in the
 * named properties of the managed object, so the methods here read and write by name and convert.
 * Notes go from setNotes into one byte field whose head tells rich from plain, and notesAsString
 * sends the rich ones through an HTML walk. A valuation has two steps: conversionIntoCurrency
 * finds factor and currency pair once, then valueAtDay joins them with the prices of a day. What a
 * fetch or a read fills in by itself goes through changeWithoutUndo, so that it leaves no undo
 * step.
 */
#include "RVInstrument.h"

#include "RVCurrencyConversion.h"

#include "RVCrossCurrency.h"
#include "RVCurrency.h"
#include "RVInheritedProperty.h"
#include "quotedata/RVMarketsDataManager.h"

#include "kit/Bundle.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <libxml/HTMLparser.h>

#include <cmath>
#include <memory>

KIT_CLASS(RVInstrument, RVQuoteClient)
{
    cls.property(
           "instrument", +[](const RVInstrument &i) { return kit::Value(const_cast<RVInstrument *>(&i)); })
        // Every kind answers "sector" (nothing here; stocks their own), so lists, sorts and
        // predicates that mix kinds can use the key.
        .property(
            "sector", +[](const RVInstrument &) { return kit::Value(); })
        .property("currencyCode", &RVInstrument::currencyCode)
        .property("countryCode", &RVInstrument::countryCode)
        .property("exchangeName", &RVInstrument::exchangeName)
        .property("sectorName", &RVInstrument::sectorName)
        .property("industryName", &RVInstrument::industryName)
        .property("type", &RVInstrument::type)
        .property("dictionaryWithValues", &RVInstrument::dictionaryWithValues)
        .property("notesAsString", &RVInstrument::notesAsString)
        // The notes by key are their text, kept in "notesData" (the stored attribute "notes" is a
        // transient that nothing saves). Writing the same text again keeps rich notes as they are.
        .property(
            "notes", +[](const RVInstrument &i) { return i.notesAsString(); },
            +[](RVInstrument &i, const kit::Value &v) {
                // The comparison is with the plain text, not the stored bytes: rich notes
                // "<p>a</p>" read as "a", so writing "a" changes nothing, while writing "b"
                // replaces them with plain notes and the markup is gone. Null becomes the empty
                // text, which setNotes stores as no notes.
                const QString text = v.isNull() ? QString() : v.toString();
                if (text != i.notesAsString())
                    i.setNotes(text);
            })
        .dependentKey("notes", {"notesData"})
        .dependentKey("notesAsString", {"notesData"})
        .method("valueAtDate:quantity:currency:", &RVInstrument::valueAtDate);
}

KIT_CLASS(RVIndex, RVInstrument) { }

KIT_CLASS(RVExchangeTradedInstrument, RVInstrument)
{
    // These getters compute from stored properties, so a change of the currency or the mic has to
    // count as a change of the keys derived from it. A getter that starts to read another property
    // needs it added here.
    cls.dependentKey("currencyCode", {"currency"})
        .dependentKey("countryCode", {"mic"})
        .dependentKey("exchangeName", {"mic"});
}

KIT_CLASS(RVStock, RVExchangeTradedInstrument)
{
    // Through key-value coding too, a new sector clears the industry.
    cls.property(
           "sector", +[](const RVStock &s) { return kit::Value(s.sector()); },
           +[](RVStock &s, const kit::Value &v) { s.setSector(v.toObject<kit::ManagedObject>()); })
        .property("marketCapName", &RVStock::marketCapName)
        .dependentKey("marketCapName", {"marketCap"})
        .dependentKey("sectorName", {"sector.name"})
        .dependentKey("industryName", {"industry.name"});
}

KIT_CLASS(RVBond, RVExchangeTradedInstrument)
{
    cls.property("rating", &RVBond::rating, &RVBond::setRating).dependentKey("rating", {"morningStarRating"});
}

KIT_CLASS(RVOption, RVExchangeTradedInstrument) { }

KIT_CLASS(RVGeneric, RVExchangeTradedInstrument) { }

KIT_CLASS(RVFund, RVExchangeTradedInstrument) { }

KIT_CLASS(RVMutualFund, RVFund) { }

KIT_CLASS(RVETF, RVFund) { }

KIT_CLASS(RVFundAssetAllocation, RVManagedObject) { }

KIT_CLASS(RVSectorAllocation, RVManagedObject) { }

namespace {

// Runs `change` with the context's pending changes processed and undo registration off.
template <typename F>
void changeWithoutUndo(kit::ManagedObjectContext *context, F &&change)
{
    // The order matters. Changes already pending are processed while registration is still on, so
    // they keep their undo steps; the new change is processed before registration comes back, so
    // it gets none. Without the second call it would still be pending when registration is on
    // again. With no context the change simply runs.
    kit::UndoManager *undo = context ? context->undoManager() : nullptr;
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->disableUndoRegistration();
    change();
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->enableUndoRegistration();
}

} // namespace

// ---- RVInstrument ----

QString RVInstrument::name() const { return value(u"name").toString(); }

void RVInstrument::setName(const QString &name) { setValue(u"name", name); }

QString RVInstrument::isin() const { return value(u"isin").toString(); }

void RVInstrument::setIsin(const QString &isin) { setValue(u"isin", isin); }

std::optional<long long> RVInstrument::coloredLabel() const
{
    // No label and a stored value that is not a number both answer nullopt, so a label of 0 stays
    // distinct from none.
    const kit::Value label = value(u"coloredLabel");
    return label.isNumber() ? std::optional<long long>(label.toInt64()) : std::nullopt;
}

QString RVInstrument::type() const { return entity() ? entity()->name() : QString(); }

kit::Dictionary RVInstrument::dictionaryWithValues() const
{
    kit::Dictionary values;
    if (!entity())
        return values;
    // Goes by the entity's description, so relationships are included as well as attributes, but
    // not the keys that exist only through KIT_CLASS.
    for (const kit::PropertyDescription *property : entity()->properties())
        values.insert(property->name(), value(property));
    return values;
}

namespace {

// The head of rich notes in "notesData": a byte no UTF-8 text holds, then the kind of the text.
constexpr char kRichNotesHead[] = "\xFFtext/html\n";
// sizeof counts the closing zero of the literal, which is not part of the stored head: 12 - 1 = 11
// bytes, namely the 0xFF, nine characters of "text/html" and the line feed. Notes already stored
// depend on these exact bytes.
constexpr qsizetype kRichNotesHeadLength = sizeof kRichNotesHead - 1;

bool isRichNotes(const QByteArray &data)
{
    return data.startsWith(QByteArrayView(kRichNotesHead, kRichNotesHeadLength));
}

} // namespace

namespace {

// The text of rich notes without their markup, as a text view shows it: one line per paragraph, list
// item, table cell or line break, runs of blanks as one space (kept as written in preformatted text),
// no-break spaces as spaces, and nothing of the head, styles or scripts.
class HTMLText
{
public:
    QString text() const { return lines_.join(QLatin1Char('\n')); }
    // Ends the last line, which has no break after it. Call it after visit and before text, or
    // that line is missing; being unforced, it adds no empty line at the end.
    void finish() { breakLine(false); }

    void visit(xmlNode *node, bool preformatted)
    {
        // Walks the node and its following siblings in document order and goes down into elements
        // by recursion. A null node, as for an element without children, does nothing.
        for (xmlNode *child = node; child; child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                addText(QString::fromUtf8(reinterpret_cast<const char *>(child->content)), preformatted);
                continue;
            }
            // Comments and other nodes that are neither text nor elements give no text.
            if (child->type != XML_ELEMENT_NODE)
                continue;
            const QByteArray name = QByteArray(reinterpret_cast<const char *>(child->name)).toLower();
            // Skips the whole subtree, so text inside a style or script element never reaches
            // addText.
            if (name == "head" || name == "style" || name == "script" || name == "title")
                continue;
            // Forced, so that two in a row leave an empty line: "a<br><br>b" gives "a", "" and
            // "b". One at the end of a paragraph adds nothing more, as the break that closes the
            // block is not forced.
            if (name == "br") {
                breakLine(true);
                continue;
            }
            // A block starts and ends on a line of its own. Both breaks are unforced, so nested or
            // adjacent blocks leave no empty lines: a list with the items "a" and "b" gives just
            // two lines.
            const bool block = isBlock(name);
            if (block)
                breakLine(false);
            // Once inside "pre", all descendants keep their blanks as written, whatever elements
            // lie between.
            visit(child->children, preformatted || name == "pre");
            if (block)
                breakLine(false);
        }
    }

private:
    static bool isBlock(const QByteArray &name)
    {
        static const char *const blocks[] = {"p",     "div", "h1", "h2", "h3", "h4",     "h5",      "h6",
                                             "li",    "ul",  "ol", "dl", "dt", "dd",     "pre",     "blockquote",
                                             "table", "tr",  "td", "th", "hr", "center", "address", "body"};
        for (const char *block : blocks)
            if (name == block)
                return true;
        return false;
    }

    void addText(QString text, bool preformatted)
    {
        // Done before the blanks are looked at, so outside preformatted text no-break spaces fold
        // together with ordinary ones.
        text.replace(QChar(0x00A0), QLatin1Char(' '));
        if (preformatted) {
            // Each line feed is a forced break, and the part after the last one stays open for the
            // text that follows: "a\n\nb" ends the lines "a" and "" and leaves "b" in line_. After
            // a final line feed the open part is empty, so closing the block adds no line.
            const QStringList parts = text.split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < parts.size(); ++i) {
                if (i > 0)
                    breakLine(true);
                line_ += parts[i];
                hasLine_ = hasLine_ || !parts[i].isEmpty();
            }
            return;
        }
        for (const QChar c : text) {
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f') {
                // A blank is only remembered, and written when a visible character follows. That
                // drops blanks at the start of a line (hasLine_ is still false) and folds a run
                // into one: "  a  b " gives "a b". The flag outlives the call, so a blank at the
                // end of one text node still separates it from the next.
                pendingSpace_ = hasLine_;
                continue;
            }
            if (pendingSpace_)
                line_ += QLatin1Char(' ');
            pendingSpace_ = false;
            line_ += c;
            hasLine_ = true;
        }
    }

    // Ends the line; a forced break (a line break) ends an empty line too.
    void breakLine(bool forced)
    {
        if (hasLine_ || forced)
            lines_ << line_;
        line_.clear();
        hasLine_ = false;
        // A blank still waiting here was at the end of the line and is dropped with it.
        pendingSpace_ = false;
    }

    QStringList lines_;
    QString line_;
    bool hasLine_ = false;
    bool pendingSpace_ = false;
};

QString plainTextOfHTML(const QString &html)
{
    const QByteArray bytes = html.toUtf8();
    struct FreeDocument
    {
        void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
    };
    // The encoding is named because the bytes were just made as UTF-8, whatever the markup may
    // declare. The options let broken markup still give a tree, keep the parser quiet and forbid
    // network access. The pointer frees the tree on every return; HTMLText copies the text it
    // takes, so nothing refers to the tree afterwards.
    const std::unique_ptr<xmlDoc, FreeDocument> doc(
        htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    if (!doc)
        return QString();
    // visit, finish and text have to run in this order, on a fresh object for each document, since
    // the lines pile up in it.
    HTMLText text;
    text.visit(xmlDocGetRootElement(doc.get()), false);
    text.finish();
    return text.text();
}

} // namespace

void RVInstrument::setNotes(const QString &notes, NotesFormat format)
{
    // Stored at once: the change is saved and undone like any other.
    if (notes.isEmpty()) {
        // Empty text clears the field in either format, so notes set as empty rich text read back
        // as plain.
        setValue(u"notesData", kit::Value());
        return;
    }
    QByteArray data = notes.toUtf8();
    if (format == NotesFormat::RichText)
        data.prepend(kRichNotesHead, kRichNotesHeadLength);
    setValue(u"notesData", kit::Value(data));
}

QString RVInstrument::notes() const
{
    const kit::Value data = value(u"notesData");
    // A field that holds no data reads as no notes.
    if (!data.isData())
        return QString();
    const QByteArray bytes = data.toData();
    return isRichNotes(bytes) ? QString::fromUtf8(bytes.mid(kRichNotesHeadLength)) : QString::fromUtf8(bytes);
}

RVInstrument::NotesFormat RVInstrument::notesFormat() const
{
    const kit::Value data = value(u"notesData");
    return data.isData() && isRichNotes(data.toData()) ? NotesFormat::RichText : NotesFormat::PlainText;
}

QString RVInstrument::notesAsString() const
{
    // The head is already removed by notes(), so the format has to be asked separately, from the
    // stored bytes.
    const QString text = notes();
    return notesFormat() == NotesFormat::RichText ? plainTextOfHTML(text) : text;
}

kit::Dictionary RVInstrument::attributesByMetadataAttributes() const
{
    // Each entry pairs a metadata attribute with a key of this object, not with a value. The notes
    // go by "notesAsString", so markup does not get into the metadata.
    return kit::Dictionary{{"kMDItemTitle", "name"},
                           {"kMDItemDisplayName", "name"},
                           {"app_ruvello_Ruvello_symbol", "symbol"},
                           {"app_ruvello_Ruvello_isin", "isin"},
                           {"app_ruvello_Ruvello_notes", "notesAsString"}};
}

kit::Decimal RVInstrument::valueAtDate(const kit::Date &date, const kit::Decimal &quantity, const QString &currencyCode)
{
    return valueAtDay(date, DayBounds::ofDate(date), quantity, conversionIntoCurrency(currencyCode));
}

RVInstrument::Conversion RVInstrument::conversionIntoCurrency(const QString &currencyCode)
{
    Conversion conversion;
    conversion.current = currentPrice();
    const RVCurrencyManager &currencies = RVCurrencyManager::sharedInstance();
    const RVCurrency *target = currencies.currencyWithCode(currencyCode);
    const RVCurrency *from = currencies.currencyWithCode(this->currencyCode());
    // An instrument whose own currency is not found is taken to be in the target currency already:
    // the factor is then a rate over itself and no pair is needed. If the target is unknown too,
    // `from` stays null, which the next test tells apart from a known currency with no known
    // target.
    if (!from)
        from = target;
    if (!target) {
        // Nothing to convert from, or a currency nobody knows to convert into.
        conversion.kind = from ? Conversion::Kind::NotANumber : Conversion::Kind::Unconverted;
        return conversion;
    }
    // The rate of every view for a date (RVCurrencyConversion.h), taken apart so that a series
    // finds the currencies and the pair once: the fixed rate between the two currencies, times the
    // pair's price at each date.
    conversion.kind = Conversion::Kind::Converted;
    // Target over own: with a target rate of 100 and an own rate of 1 the factor is 100, and an
    // amount of 2.5 becomes 250.
    conversion.factor = target->exchangeRate() / from->exchangeRate();
    const RVCurrency *fromUnderlying = from->underlyingCurrency();
    const RVCurrency *targetUnderlying = target->underlyingCurrency();
    // Two currencies over the same underlying one differ only by the factor. The codes are
    // compared, and a pair is looked up only when they differ; if there is none, the whole
    // conversion becomes NaN instead of leaving out the rate.
    if (fromUnderlying->code() != targetUnderlying->code()) {
        RVCrossCurrency *pair =
            RVCrossCurrency::crossCurrency(fromUnderlying->code(), targetUnderlying->code(), managedObjectContext());
        if (pair) {
            conversion.pair = kit::Ref<RVQuoteClient>(pair);
            conversion.pairCurrent = pair->currentPrice();
        } else
            conversion.kind = Conversion::Kind::NotANumber;
    }
    return conversion;
}

kit::Decimal RVInstrument::valueAtDay(const kit::Date &date, const DayBounds &day, const kit::Decimal &quantity,
                                      const Conversion &conversion, std::size_t *position, std::size_t *pairPosition)
{
    // The conversion must come from this same instrument, as conversion.current stands for its
    // current price here. Example: quantity 10, price 5, factor 1 and a pair price of 1.2 give 50
    // × 1.2 = 60.
    const std::optional<kit::Decimal> price = priceAtDay(date, day, position, conversion.current);
    // The callable uses conversion.pair without a test: convertedValue calls it only when told
    // there is a pair, and only once the instrument itself has a price.
    return convertedValue(conversion.kind, conversion.factor, bool(conversion.pair), quantity, price,
                          [&] { return conversion.pair->priceAtDay(date, day, pairPosition, conversion.pairCurrent); });
}

// ---- RVExchangeTradedInstrument ----

QString RVExchangeTradedInstrument::mic() const { return value(u"mic").toString(); }

void RVExchangeTradedInstrument::setMic(const QString &mic) { setValue(u"mic", mic); }

QString RVExchangeTradedInstrument::currency() const
{
    // One per thread, because each read may update the entities it remembers and nothing locks
    // them.
    thread_local constinit RVInheritedProperty property(u"currency");
    return property.value(this).toString();
}

void RVExchangeTradedInstrument::setCurrency(const QString &currency) { setValue(u"currency", currency); }

QString RVExchangeTradedInstrument::countryCode() const
{
    const kit::Dictionary *market = RVMarketsDataManager::sharedInstance().marketWithMIC(mic());
    return market ? market->value(QStringLiteral("countryCode")).toString() : QString();
}

QString RVExchangeTradedInstrument::exchangeName() const
{
    const kit::Dictionary *market = RVMarketsDataManager::sharedInstance().marketWithMIC(mic());
    return market ? market->value(QStringLiteral("name")).toString() : QString();
}

// ---- RVStock ----

void RVStock::setSector(kit::ManagedObject *sector)
{
    // Setting the same sector again must return here, or it would clear an industry that still
    // fits.
    if (sector == this->sector())
        return;
    setObject(u"sector", sector);
    setObject(u"industry", nullptr);
}

QString RVStock::sectorName() const
{
    const kit::ManagedObject *s = sector();
    return s ? s->value(u"name").toString() : QString();
}

QString RVStock::industryName() const
{
    const kit::ManagedObject *i = industry();
    return i ? i->value(u"name").toString() : QString();
}

const QStringList &RVStock::marketCapStrings()
{
    // The position in the list is the stored code, 0 to 6, so the order must not change and new
    // names belong at the end. The names are translated once, at the first call.
    static const QStringList names = {kit::localized("Unknown"),   kit::localized("Nano Cap"),
                                      kit::localized("Micro Cap"), kit::localized("Small Cap"),
                                      kit::localized("Mid Cap"),   kit::localized("Large Cap"),
                                      kit::localized("Mega Cap")};
    return names;
}

QString RVStock::marketCapName() const
{
    const kit::Value stored = value(u"marketCap");
    // A missing or non-numeric code counts as 0; a code out of range, such as 7 or -1, also ends
    // at names[0] below.
    const long long code = stored.isNumber() ? stored.toInt64() : 0;
    const QStringList &names = marketCapStrings();
    return code >= 0 && code < names.size() ? names[static_cast<int>(code)] : names[0];
}

void RVStock::awakeFromFetch()
{
    // The step below sets the sector with setObject and not setSector, which would clear the very
    // industry the sector was taken from. It does nothing when the stock has a sector, or when its
    // industry is missing or has none.
    RVExchangeTradedInstrument::awakeFromFetch();
    // Stores written before stocks had a sector of their own: the sector of the industry.
    if (!sector())
        if (kit::ManagedObject *industry = this->industry())
            if (kit::ManagedObject *sector = industry->object(u"sector"))
                changeWithoutUndo(managedObjectContext(), [&] { setObject(u"sector", sector); });
}

// ---- RVBond ----

double RVBond::rating() const
{
    const kit::Value stored = value(u"morningStarRating");
    return stored.isNumber() ? stored.toDouble() : 0.0;
}

void RVBond::setRating(double rating)
{
    // NaN and the infinities have no whole number to convert to, so they are ignored and the
    // stored rating stays.
    if (!std::isfinite(rating))
        return;
    // For example, 3.5 is stored as 4 and 3.4 as 3.
    setValue(u"morningStarRating", static_cast<long long>(std::round(rating)));
}

// ---- RVFund ----

RVFundAssetAllocation *RVFund::allocation()
{
    // An object that is not in a context cannot have an allocation made for it and answers null,
    // so callers must be ready for that.
    if (auto *stored = dynamic_cast<RVFundAssetAllocation *>(object(u"allocation")))
        return stored;
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return nullptr;
    // Declared outside the callable so that the reference holds the new object while the pending
    // changes are processed and until the cast below. If the insert gives nothing, the cast of
    // null answers null.
    kit::Ref<kit::ManagedObject> made;
    changeWithoutUndo(context, [&] {
        made = context->insertNewObject(u"FundAssetAllocation");
        if (made)
            made->setObject(u"fund", this);
    });
    return dynamic_cast<RVFundAssetAllocation *>(made.get());
}

// ---- RVFundAssetAllocation ----

bool RVFundAssetAllocation::validateValueForKey(kit::Value &value, QStringView key, QString *)
{
    // An emptied weight stores 0; the relationships are left as they are.
    if (value.isNull() && entity() && entity()->attribute(key))
        value = kit::Decimal::zero();
    // The value is changed in place and the key is never refused, so the error text is left
    // untouched.
    return true;
}

void RVFundAssetAllocation::setWeightOfSector(const kit::Decimal &weight, kit::ManagedObject *sector)
{
    kit::ManagedObject *allocation = nullptr;
    // One row per sector: the first that matches is reused, and a new one is made only when there
    // is none.
    for (kit::ManagedObject *candidate : objects(u"sectorAllocations"))
        if (candidate->object(u"sector") == sector) {
            allocation = candidate;
            break;
        }
    kit::Ref<kit::ManagedObject> made;
    if (!allocation) {
        // Making a row needs a context. Unlike the allocation made by RVFund, this is not wrapped
        // in changeWithoutUndo, as it belongs to setting a weight.
        made = managedObjectContext()->insertNewObject(u"SectorAllocation");
        made->setObject(u"fundAssetAllocation", this);
        made->setObject(u"sector", sector);
        // A plain pointer into `made`, which lives until the end of the method and so covers the
        // write below. A weight of zero is stored like any other; the row is not removed.
        allocation = made.get();
    }
    allocation->setValue(u"weight", weight);
}

kit::Decimal RVFundAssetAllocation::weightOfSector(const kit::ManagedObject *sector) const
{
    // Reading makes no row: a sector without one, and a row whose weight is not a number, both
    // answer zero.
    for (kit::ManagedObject *candidate : objects(u"sectorAllocations"))
        if (candidate->object(u"sector") == sector) {
            const kit::Value weight = candidate->value(u"weight");
            return weight.isNumber() ? weight.toDecimal() : kit::Decimal::zero();
        }
    return kit::Decimal::zero();
}

// ---- RVSectorAllocation ----

bool RVSectorAllocation::validateValueForKey(kit::Value &value, QStringView key, QString *)
{
    // Only an emptied weight is replaced; null under another key, such as a relationship, passes
    // unchanged.
    if (key == u"weight" && value.isNull())
        value = kit::Decimal::zero();
    return true;
}
