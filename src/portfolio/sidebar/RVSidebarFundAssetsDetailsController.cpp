/*
 * Shows and edits the allocation of a single fund as percentage fields. The asset class and market
 * cap fields are bound to the allocation, while the sector fields are filled by hand and written
 * back when their editing ends. Fields are built on activation and removed on deactivation or
 * clean-up. In between, a new selection reuses them if it can, and a changed sector list schedules
 * a rebuild. Both paths compare the current sectors with builtSectors_, the snapshot taken at the
 * last build.
 */
#include "RVSidebarFundAssetsDetailsController.h"

#include "gui/RVDetailView.h"
#include "gui/RVFormatterController.h"

#include "foundation/RVLog.h"
#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/RunLoop.h"
#include "kit/ArrayController.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/View.h"
#include "model/RVDocument.h"
#include "model/RVInstrument.h"

#include <QLabel>
#include <QLineEdit>

KIT_CLASS(RVSidebarFundAssetsDetailsController, RVSidebarDetailsController) { }

namespace {

// The label is the key for localization, and the key path is relative to the fund's allocation
// object.
struct AllocationRow
{
    const char *label;
    const char *keyPath;
};

constexpr AllocationRow kAssetClassRows[] = {
    {"stocks", "stocksAllocation"},
    {"bonds", "bondsAllocation"},
    {"cash", "cashAllocation"},
    {"other", "otherAllocation"},
};

// The whole string is the lookup key, leading tabs and blanks included, so a change in its spacing
// also loses its translation.
constexpr AllocationRow kMarketCapRows[] = {
    {"\t\t  mega cap", "megaCapAllocation"}, {"large cap", "largeCapAllocation"}, {"mid cap", "midCapAllocation"},
    {"small cap", "smallCapAllocation"},     {"micro cap", "microCapAllocation"}, {"nano cap", "nanoCapAllocation"},
};

// Accepts a fund itself or an object whose "instrument" is a fund, and gives null for everything
// else.
RVFund *fundOf(const kit::Value &object)
{
    kit::Object *o = object.toObject();
    if (!o)
        return nullptr;
    if (auto *fund = dynamic_cast<RVFund *>(o))
        return fund;
    return o->valueForKey(u"instrument").toObject<RVFund>();
}

QString zeroText()
{
    // Zero goes through the same formatter as the real values, so a placeholder looks like an
    // entered zero. Plain "0" stands in if the formatter gives no text.
    const auto &formatter = RVFormatterController::sharedInstance().percentFormatter();
    return formatter->stringForObjectValue(kit::Value(kit::Decimal(0))).value_or(QStringLiteral("0"));
}

} // namespace

RVSidebarFundAssetsDetailsController::RVSidebarFundAssetsDetailsController()
    : RVSidebarDetailsController(QStringLiteral("assets"), kit::localized("Assets")),
      assetClassTextFieldGroup_(std::make_unique<RVTextFieldGroup>()),
      marketCapTextFieldGroup_(std::make_unique<RVTextFieldGroup>()),
      sectorTextFieldGroup_(std::make_unique<RVTextFieldGroup>())
{
    const auto percent = RVFormatterController::sharedInstance().percentFormatter();
    for (RVTextFieldGroup *group :
         {marketCapTextFieldGroup_.get(), assetClassTextFieldGroup_.get(), sectorTextFieldGroup_.get()}) {
        group->setMaxValue(1.0);
        group->setFormatter(percent);
    }
    // Only the sector group needs a delegate: its fields have no binding to write their values, as
    // the fields of the other two groups have.
    sectorTextFieldGroup_->setDelegate(this);
}

RVSidebarFundAssetsDetailsController::~RVSidebarFundAssetsDetailsController()
{
    // The group is a member and is destroyed after this body has run, so it must lose its pointer
    // to the pane first.
    sectorTextFieldGroup_->setDelegate(nullptr);
}

bool RVSidebarFundAssetsDetailsController::isApplicableToSelectedObjects(const kit::Array &objects) const
{
    // With two funds selected the pane does not apply, since its fields show one allocation.
    return objects.size() == 1 && fundOf(objects.front());
}

RVFundAssetAllocation *RVSidebarFundAssetsDetailsController::fundAssetAllocation() const
{
    const kit::Array objects = representedSelectedObjects();
    if (objects.size() != 1)
        return nullptr;
    RVFund *fund = fundOf(objects.front());
    return fund ? fund->allocation() : nullptr;
}

kit::Object *RVSidebarFundAssetsDetailsController::sectorOfTextField(const QLineEdit *field) const
{
    // Gives null for a field that is not in the map and for a sector that no longer exists. The
    // lock ends with this statement, so the caller gets a pointer that it does not own and should
    // use it at once.
    const auto it = sectorsByTextField_.constFind(field);
    return it == sectorsByTextField_.constEnd() ? nullptr : it->lock().get();
}

void RVSidebarFundAssetsDetailsController::selectionDidChange()
{
    // Another fund over the same sectors takes the fields as they are; anything else builds anew.
    if (!rebindDetailFields())
        rebuildDetailFields();
}

bool RVSidebarFundAssetsDetailsController::rebindDetailFields()
{
    KIT_ASSERT_MAIN_THREAD();
    RVFundAssetAllocation *allocation = fundAssetAllocation();
    // Reuse needs an allocation to show, fields that exist and no rebuild waiting to replace them.
    // The sectors must match in object, name and order, because the sector fields were laid out
    // from that list.
    if (!allocation || allocationFields_.empty() || rebuildScheduled_ || !active() || isCleanedUp() ||
        currentSectors() != builtSectors_)
        return false;
    // A field that has been destroyed reads as null; one such gap is enough to ask for a full
    // rebuild.
    for (const auto &[field, keyPath] : allocationFields_)
        if (!field)
            return false;
    // The old bindings must go first, or the fields would stay tied to the previous fund. Nothing
    // else is lost, because this pane makes its bindings only for the fields in allocationFields_,
    // and these are bound again below.
    removeObservations();
    kit::BindingOptions options;
    options.formatter = RVFormatterController::sharedInstance().percentFormatter();
    options.nullPlaceholder = kit::Value(zeroText());
    for (const auto &[field, keyPath] : allocationFields_)
        bind(field.data(), kit::ValueBinding, allocation, keyPath, options);
    const auto percent = RVFormatterController::sharedInstance().percentFormatter();
    // The sector fields have no binding to refresh them, so their text is replaced here.
    for (auto it = sectorsByTextField_.constBegin(); it != sectorsByTextField_.constEnd(); ++it) {
        auto *sector = dynamic_cast<kit::ManagedObject *>(it.value().lock().get());
        // A sector that has gone since the build shows as zero, and so does a weight that is not a
        // number.
        const kit::Decimal weight = sector ? allocation->weightOfSector(sector) : kit::Decimal(0);
        // The map keeps its keys as const pointers so that a const field can be looked up. The
        // widgets themselves were not created const, so the cast is allowed.
        const_cast<QLineEdit *>(it.key())->setText(
            percent->stringForObjectValue(kit::Value(weight.isNaN() ? kit::Decimal(0) : weight)).value_or(QString()));
    }
    return true;
}

void RVSidebarFundAssetsDetailsController::willActivate()
{
    RVSidebarDetailsController::willActivate();
    buildDetailFields();
    if (RVDocument *document = sidebarDocument()) {
        // The callback holds the pane weakly, so the observation does not keep it alive.
        kit::WeakRef<RVSidebarFundAssetsDetailsController> weak(this);
        sectorNamesObservation_ = document->sectorArrayController()->observe(
            u"arrangedObjects.name", kit::ObservingNew, this, [weak](const kit::Change &) {
                if (const kit::Ref<RVSidebarFundAssetsDetailsController> self = weak.lock())
                    self->scheduleRebuild();
            });
    }
}

void RVSidebarFundAssetsDetailsController::willDeactivate()
{
    RVSidebarDetailsController::willDeactivate();
    removeDetailFields();
    sectorNamesObservation_.invalidate();
}

void RVSidebarFundAssetsDetailsController::willCleanUp()
{
    // Ended before the rest of the clean-up, so that a change announced during it can't schedule
    // another rebuild.
    sectorNamesObservation_.invalidate();
    RVSidebarDetailsController::willCleanUp();
    removeDetailFields();
}

// Each sector is paired with a copy of its name, so a rename shows up although the object is the
// same: an object first listed as "Energy" and then as "Power" gives two different pairs. The
// pointers in the snapshot serve for comparison only and do not keep the sectors alive.
std::vector<std::pair<const kit::Object *, QString>> RVSidebarFundAssetsDetailsController::currentSectors() const
{
    std::vector<std::pair<const kit::Object *, QString>> sectors;
    if (RVDocument *document = sidebarDocument())
        for (const kit::Value &value : document->sectorArrayController()->arrangedObjects())
            if (kit::Object *sector = value.toObject())
                sectors.emplace_back(sector, sector->valueForKey(u"name").toString());
    return sectors;
}

void RVSidebarFundAssetsDetailsController::scheduleRebuild()
{
    // The list also announces changes that leave every sector and name as they were.
    if (rebuildScheduled_ || currentSectors() == builtSectors_)
        return;
    // Several changes in one pass lead to one rebuild: the first sets the flag, and the others
    // return above until rebuildDetailFields clears it.
    rebuildScheduled_ = true;
    kit::WeakRef<RVSidebarFundAssetsDetailsController> weak(this);
    // Put off to the next pass, so that the fields are not replaced in the middle of the list's
    // announcement.
    kit::RunLoop::current().performNextPass(
        [weak] {
            if (const kit::Ref<RVSidebarFundAssetsDetailsController> self = weak.lock())
                self->rebuildDetailFields();
        },
        0, kit::RunLoopMode::Default, this);
}

void RVSidebarFundAssetsDetailsController::rebuildDetailFields()
{
    // Cleared before building, so that a change announced from now on can schedule the next
    // rebuild.
    rebuildScheduled_ = false;
    removeDetailFields();
    // A pane no longer shown builds nothing; its next activation does.
    if (active() && !isCleanedUp())
        buildDetailFields();
}

QWidget *RVSidebarFundAssetsDetailsController::heading(const QString &text) const
{
    // Made without the staging parent, since no binding could show it early; the caller passes it
    // straight to the detail view.
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("heading"));
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(kit::systemFont(10));
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(128, 128, 128));
    label->setPalette(palette);
    label->setFixedHeight(18);
    label->resize(10, 18);
    return label;
}

QList<QWidget *> RVSidebarFundAssetsDetailsController::rowWithTextField(const QString &label, const QString &keyPath,
                                                                        RVTextFieldGroup *group,
                                                                        RVFundAssetAllocation *allocation)
{
    QLineEdit *field = percentageValueTextField();
    field->setObjectName(keyPath);
    field->setPlaceholderText(zeroText());
    field->setAccessibleName(label.trimmed());
    group->addTextField(field);
    // Remembered with its key path, so that rebindDetailFields can tie the same field to another
    // fund's allocation.
    allocationFields_.emplace_back(field, keyPath);
    kit::BindingOptions options;
    options.formatter = RVFormatterController::sharedInstance().percentFormatter();
    options.nullPlaceholder = kit::Value(zeroText());
    // Bound to this allocation object and not to the selection's key path, so the field does not
    // follow a new selection by itself. That is why selectionDidChange has to rebind or rebuild.
    bind(field, kit::ValueBinding, allocation, keyPath, options);
    return {labelWithString(label), field};
}

void RVSidebarFundAssetsDetailsController::buildDetailFields()
{
    KIT_ASSERT_MAIN_THREAD();
    RVFundAssetAllocation *allocation = fundAssetAllocation();
    RVDetailView *view = detailView();
    // Nothing has been recorded at this point. After a removal allocationFields_ therefore stays
    // empty, and rebindDetailFields refuses until a build succeeds.
    if (!allocation || !view)
        return;
    ++buildCount_;
    // Taken together with the fields it describes; a later difference from it means that they are
    // out of date.
    builtSectors_ = currentSectors();
    // Without a translation the key itself shows, blanks and tabs included.
    auto localizedLabel = [](const char *key) { return kit::localized(QString::fromUtf8(key)); };

    view->addSubview(heading(kit::localized("ASSET CLASSES")));
    view->addSubview(separatorView());
    for (const AllocationRow &row : kAssetClassRows)
        view->addRow(rowWithTextField(localizedLabel(row.label), QString::fromLatin1(row.keyPath),
                                      assetClassTextFieldGroup_.get(), allocation));

    view->addSubview(verticalSpacingView());
    view->addSubview(separatorView());
    view->addSubview(heading(kit::localized("MARKET CAP")));
    view->addSubview(separatorView());
    for (const AllocationRow &row : kMarketCapRows)
        view->addRow(rowWithTextField(localizedLabel(row.label), QString::fromLatin1(row.keyPath),
                                      marketCapTextFieldGroup_.get(), allocation));

    view->addSubview(verticalSpacingView());
    view->addSubview(separatorView());
    view->addSubview(heading(kit::localized("SECTORS")));
    view->addSubview(separatorView());
    if (RVDocument *document = sidebarDocument()) {
        const auto percent = RVFormatterController::sharedInstance().percentFormatter();
        for (const kit::Value &value : document->sectorArrayController()->arrangedObjects()) {
            auto *sector = value.toObject<kit::ManagedObject>();
            if (!sector)
                continue;
            QLineEdit *field = percentageValueTextField();
            field->setObjectName(QStringLiteral("sector"));
            field->setPlaceholderText(zeroText());
            const kit::Decimal weight = allocation->weightOfSector(sector);
            field->setText(percent->stringForObjectValue(kit::Value(weight.isNaN() ? kit::Decimal(0) : weight))
                               .value_or(QString()));
            sectorTextFieldGroup_->addTextField(field);
            // A weak reference, so a field does not keep a removed sector alive.
            sectorsByTextField_.insert(field, kit::WeakRef<kit::Object>(sector));
            const QString name = sector->valueForKey(u"name").toString();
            // An unnamed sector's field moves from staging to the detail view, where
            // removeDetailFields finds it among the direct children and deletes it with the
            // others.
            if (name.isEmpty()) {
                // Still a member of the group, but not shown.
                field->setParent(view);
                field->hide();
                continue;
            }
            field->setAccessibleName(name.toLower());
            view->addRow({labelWithString(name.toLower()), field});
        }
    }
    view->doLayout();
}

void RVSidebarFundAssetsDetailsController::removeDetailFields()
{
    // The bindings go before the widgets they write to.
    removeObservations();
    if (RVDetailView *view = isViewLoaded() ? detailView() : nullptr) {
        // Direct children are enough, because Qt deletes deeper widgets with their parents.
        const QList<QWidget *> subviews = view->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget *subview : subviews) {
            // Hidden now, let go on the next pass: the field whose editing led here may still be on
            // the stack. A hidden row takes no room meanwhile.
            subview->hide();
            // A rebuild makes new fields with the same names at once, while the old ones still
            // await deletion. Without its name an old field can't be found in place of a new one.
            subview->setObjectName(QString());
            subview->deleteLater();
        }
        view->doLayout();
    }
    // The groups and maps are emptied now, since the widgets are deleted only later and would
    // leave pointers to nothing behind.
    assetClassTextFieldGroup_->removeAllTextFields();
    marketCapTextFieldGroup_->removeAllTextFields();
    sectorTextFieldGroup_->removeAllTextFields();
    sectorsByTextField_.clear();
    allocationFields_.clear();
}

// Writes the typed weight of a sector field to the fund. It returns true on each path, so a text
// that can't be read does not hold the user in the field.
bool RVSidebarFundAssetsDetailsController::controlTextShouldEndEditing(QLineEdit *field)
{
    kit::Object *sector = sectorOfTextField(field);
    RVFundAssetAllocation *allocation = fundAssetAllocation();
    // The sector may have been removed, or the selection may no longer be a single fund. There is
    // then nowhere to write, and the edit ends with a log entry.
    if (!sector || !allocation) {
        RVLog("%s: %d:", "RVSidebarFundAssetsDetailsController::controlTextShouldEndEditing", __LINE__);
        RVLogIndent();
        RVLog("Could not determine text field for sector: %@", field ? field->text() : QString());
        RVLogOutdent();
        return true;
    }
    kit::Value value;
    QString error;
    const QString text = field->text().trimmed();
    kit::Decimal weight(0);
    // The weight starts at 0 and changes only if the text can be read as a number. Clearing the
    // field therefore sets the sector to zero, and so does a text such as "abc" that the formatter
    // rejects.
    if (!text.isEmpty() &&
        RVFormatterController::sharedInstance().percentFormatter()->getObjectValue(&value, text, &error) &&
        value.isNumber())
        weight = value.toDecimal();
    allocation->setWeightOfSector(weight, dynamic_cast<kit::ManagedObject *>(sector));
    return true;
}
