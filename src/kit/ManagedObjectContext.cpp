#include "ManagedObjectContext.h"

#include "Assert.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "UndoManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <bit>
#include <system_error>
#include <thread>
#include <climits>
#include <cstring>
#include <limits>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <span>
#include <unordered_set>
#include <utility>

namespace kit {

using Code = StoreError::Code;

const QString ManagedObjectContext::objectsDidChangeNotification =
    QStringLiteral("ManagedObjectContextObjectsDidChangeNotification");
const QString ManagedObjectContext::insertedObjectsKey = QStringLiteral("inserted");
const QString ManagedObjectContext::updatedObjectsKey = QStringLiteral("updated");
const QString ManagedObjectContext::deletedObjectsKey = QStringLiteral("deleted");

KIT_CLASS(ManagedObjectContext, Object) { }

// ---- The registry of classes ----

namespace {

struct RegisteredClass
{
    ManagedObjectContext::ObjectFactory factory;
    bool checksValues = true;
};

struct Registry
{
    std::mutex mutex;
    QHash<QString, RegisteredClass> classes;
    // Counts the changes of the classes, for those that keep the factories they looked up.
    std::atomic<std::uint64_t> generation{1};
};

Registry &registry()
{
    static Registry r;
    return r;
}

// The factory of the entity's class: its own, its nearest parent's, else the model's default.
ManagedObjectContext::ObjectFactory factoryFor(const EntityDescription *entity)
{
    ManagedObjectContext::ObjectFactory factory;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const EntityDescription *e = entity; e && !factory; e = e->parent())
            factory = r.classes.value(e->name()).factory;
    }
    return factory ? factory : entity->model()->defaultObjectFactory();
}

bool isStored(const PropertyDescription *property) { return property->isStored(); }

// Indexes kept by one or two addresses (an object, or an object and a relationship), in one array
// (open addressing, no node per entry): the passes over the links of a deletion of many objects
// look each up once per link.
class AddressIndex
{
public:
    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

    explicit AddressIndex(std::size_t expected = 0) { rehash(std::max<std::size_t>(16, expected * 2)); }

    std::size_t find(const void *a, const void *b = nullptr) const
    {
        for (std::size_t i = home(a, b);; i = (i + 1) & mask()) {
            const Slot &slot = slots_[i];
            if (!slot.a)
                return npos;
            if (slot.a == a && slot.b == b)
                return slot.index;
        }
    }
    // The index kept for the key; `index` is kept for it (and answered) when it had none.
    std::size_t findOrAdd(const void *a, const void *b, std::size_t index)
    {
        if ((count_ + 1) * 2 > slots_.size())
            rehash(slots_.size() * 2);
        std::size_t i = home(a, b);
        for (; slots_[i].a; i = (i + 1) & mask())
            if (slots_[i].a == a && slots_[i].b == b)
                return slots_[i].index;
        slots_[i] = {a, b, index};
        ++count_;
        return index;
    }

private:
    struct Slot
    {
        const void *a = nullptr;
        const void *b = nullptr;
        std::size_t index = 0;
    };
    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t home(const void *a, const void *b) const
    {
        const std::uint64_t h = std::uint64_t(reinterpret_cast<std::uintptr_t>(a)) * 0x9E3779B97F4A7C15ull ^
            std::uint64_t(reinterpret_cast<std::uintptr_t>(b)) * 0xC2B2AE3D27D4EB4Full;
        return std::size_t(h >> shift_);
    }
    void rehash(std::size_t wanted)
    {
        std::size_t size = 16;
        while (size < wanted)
            size *= 2;
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
        shift_ = 64 - std::countr_zero(size);
        count_ = 0;
        for (const Slot &slot : old)
            if (slot.a)
                findOrAdd(slot.a, slot.b, slot.index);
    }
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    int shift_ = 60;
};

QString objectLabel(const ManagedObject *object)
{
    return QStringLiteral("%1 p%2").arg(object->entity()->name()).arg(object->primaryKey());
}

// The value converted to the attribute's type; false (with a message) when it does not fit.
bool coerce(const AttributeDescription *attribute, const Value &value, Value *out, QString *error)
{
    auto refuse = [&] {
        if (error)
            *error =
                QStringLiteral("%1 takes a %2 value, not %3")
                    .arg(attribute->name(), QLatin1String(attributeTypeName(attribute->type())), value.description());
        return false;
    };
    if (value.isNull()) {
        *out = Value();
        return true;
    }
    switch (attribute->type()) {
    case AttributeType::String:
        if (!value.isString())
            return refuse();
        *out = value;
        return true;
    case AttributeType::Integer: {
        if (!value.isNumber())
            return refuse();
        // A fraction is cut toward zero; a number with no integer of 64 bits (NaN, an infinity, or
        // beyond the range) is refused rather than changed into another number.
        auto outOfRange = [&] {
            if (error)
                *error = QStringLiteral("%1 takes a 64-bit integer, and %2 is beyond its range")
                             .arg(attribute->name(), value.description());
            return false;
        };
        if (value.isDouble()) {
            const double d = value.toDouble();
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
                return outOfRange();
            *out = Value(static_cast<long long>(d));
        } else if (value.isDecimal()) {
            const Decimal d = value.toDecimal();
            static const Decimal below = Decimal(std::numeric_limits<long long>::min()) - Decimal(1);
            static const Decimal above = Decimal(std::numeric_limits<long long>::max()) + Decimal(1);
            if (d.isNaN() || !(below < d && d < above))
                return outOfRange();
            *out = Value(static_cast<long long>(d.toInt64()));
        } else {
            *out = Value(static_cast<long long>(value.toInt64()));
        }
        return true;
    }
    case AttributeType::Bool:
        if (!value.isNumber())
            return refuse();
        *out = Value(value.toBool());
        return true;
    case AttributeType::Double:
        if (!value.isNumber())
            return refuse();
        *out = Value(value.toDouble());
        return true;
    case AttributeType::Decimal:
        if (value.isDecimal())
            *out = value;
        else if (value.isDouble())
            *out = Value(Decimal::fromDouble(value.toDouble()));
        else if (value.isNumber())
            *out = Value(Decimal(static_cast<long long>(value.toInt64())));
        else
            return refuse();
        return true;
    case AttributeType::Date:
        if (!value.isDate())
            return refuse();
        *out = value;
        return true;
    case AttributeType::Binary:
        if (!value.isData())
            return refuse();
        *out = value;
        return true;
    case AttributeType::Transient:
        *out = value;
        return true;
    }
    return refuse();
}

} // namespace

void ManagedObjectContext::registerClass(const QString &entityName, ObjectFactory factory)
{
    registerClass(entityName, std::move(factory), true);
}

void ManagedObjectContext::registerClass(const QString &entityName, ObjectFactory factory, bool checksValues)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (factory)
        r.classes.insert(entityName, RegisteredClass{std::move(factory), checksValues});
    else
        r.classes.remove(entityName);
    r.generation.fetch_add(1, std::memory_order_release);
}

// ---- Making and ending ----

ManagedObjectContext::ManagedObjectContext(const ManagedObjectModel &model) : model_(model)
{
    KIT_ASSERT_MSG(model.isFinished(), "a context needs a finished model");
    const std::size_t count = model.entities().size();
    byKey_.resize(count);
    nextKey_.assign(count, 1);
    storeUUID_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ownUndoManager_ = std::make_unique<UndoManager>();
    setUndoManager(ownUndoManager_.get());
}

ManagedObjectContext::~ManagedObjectContext()
{
    close();
    setUndoManager(nullptr);
    for (AttributeTable *table : attributeTables_)
        if (table)
            table->release();
}

AttributeTable *ManagedObjectContext::attributeTable(const EntityDescription *entity)
{
    KIT_ASSERT(entity->model() == &model_);
    if (attributeTables_.empty())
        attributeTables_.resize(model_.entities().size(), nullptr);
    AttributeTable *&table = attributeTables_[std::size_t(entity->index())];
    if (!table) {
        table = new AttributeTable(entity, ManagedObject::slotLayout(entity), this);
        table->retain();
    }
    return table;
}

void ManagedObjectContext::setUndoManager(UndoManager *manager)
{
    if (manager == undoManager_)
        return;
    if (undoManager_) {
        undoManager_->removeAllActionsWithTarget(this);
        undoManager_->removeListener(undoListener_);
        undoListener_ = 0;
    }
    undoManager_ = manager;
    if (undoManager_) {
        // Changes still waiting are settled before an undo or a redo takes anything back.
        undoListener_ = undoManager_->addListener([this](UndoManager::Event event) {
            if (event == UndoManager::Event::WillUndo || event == UndoManager::Event::WillRedo ||
                event == UndoManager::Event::Checkpoint)
                processPendingChanges();
        });
    }
}

Object *ManagedObjectContext::owner() const { return owner_.lock().get(); }

void ManagedObjectContext::setOwner(Object *owner) { owner_ = WeakRef<Object>(owner); }

QString ManagedObjectContext::storePath() const { return store_ ? store_->path() : QString(); }

bool ManagedObjectContext::metadataForStoreAtPath(const QString &path, StoreMetadata *metadata, StoreError *error)
{
    return SQLiteStore::readMetadata(path, metadata, error);
}

// ---- Opening ----

class ManagedObjectContext::Loader : public SQLiteStore::LoadSink
{
public:
    explicit Loader(ManagedObjectContext &context) : c_(context) { }

    bool loadObject(const EntityDescription *entity, std::int64_t key, const SQLiteStore::Row &row,
                    StoreError *error) override
    {
        const Plan &plan = planFor(entity);
        Ref<ManagedObject> object = make(entity);
        object->attach(&c_, entity, key); // every attribute starts null
        AttributeTable &table = *object->table_;
        const std::uint32_t tableRow = object->row_;
        for (const auto &[slot, value] : plan.transients)
            table.setValue(tableRow, slot, value);
        for (const Read &read : plan.reads) {
            const SQLiteStore::Row::Field field = row.field(read.attribute->index());
            if (field.kind() == StoredValue::Kind::Null)
                continue;
            if (!convert(read, field, table, tableRow))
                return damaged(error,
                               QStringLiteral("%1.%2 of p%3 holds no %4 value")
                                   .arg(entity->name(), read.attribute->name())
                                   .arg(key)
                                   .arg(QLatin1String(attributeTypeName(read.attribute->type()))));
        }
        for (const ToOne &toOne : plan.toOnes) {
            const RelationshipDescription *relationship = toOne.relationship;
            const SQLiteStore::Row::Field field = row.field(relationship->index());
            if (field.kind() == StoredValue::Kind::Null)
                continue;
            if (field.kind() != StoredValue::Kind::Integer)
                return damaged(
                    error, QStringLiteral("%1.%2 of p%3 is no key").arg(entity->name(), relationship->name()).arg(key));
            const std::int64_t target = field.integer();
            // Into a tree read whole already, to an object that has the other side as a list: linked
            // now, in key order as finishLoad would. Anything else (and a missing object, which
            // finishLoad reports) waits.
            if (toOne.inverseSlot >= 0 && loadedTrees_[toOne.destinationRoot]) {
                LastTarget &last = lastTargets_[toOne.last];
                ManagedObject *b =
                    last.object && last.key == target ? last.object : find(relationship->destination(), target);
                if (b) {
                    last = {target, b};
                    object->toOneSlot(toOne.slot) = b;
                    b->toManySlots()[std::size_t(toOne.inverseSlot)].add(object.get());
                    continue;
                }
            }
            toOnes_.push_back({object.get(), relationship, target});
        }
        object->persisted_ = true;
        c_.registerObject(object.get());
        std::int64_t &next = c_.nextKey_[std::size_t(entity->root()->index())];
        next = std::max(next, key + 1);
        return true;
    }

    bool loadLink(const RelationshipDescription *relationship, std::int64_t source, std::int64_t destination,
                  StoreError *error) override
    {
        ManagedObject *a = find(relationship->entity(), source);
        ManagedObject *b = find(relationship->destination(), destination);
        if (!a || !b)
            return damaged(error,
                           QStringLiteral("a pair of %1.%2 names a missing object")
                               .arg(relationship->entity()->name(), relationship->name()));
        auto &members = a->toManySlots()[std::size_t(relationship->slot())];
        if (!members.contains(b)) {
            members.add(b);
            b->toManySlots()[std::size_t(relationship->inverse()->slot())].add(a);
        }
        return true;
    }

    void didLoadTree(const EntityDescription *root) override
    {
        if (loadedTrees_.empty())
            loadedTrees_.resize(root->model()->entities().size());
        loadedTrees_[std::size_t(root->index())] = true;
    }

    bool finishLoad(StoreError *error) override
    {
        // In the order of the model's trees, as they are kept: the first fault found is the same
        // whichever tree was read first.
        if (!toOnes_.empty()) {
            const auto roots = toOnes_.front().object->entity()->model()->rootEntities();
            std::vector<std::size_t> rank(toOnes_.front().object->entity()->model()->entities().size());
            for (std::size_t i = 0; i < roots.size(); ++i)
                rank[std::size_t(roots[i]->index())] = i;
            std::stable_sort(toOnes_.begin(), toOnes_.end(), [&](const PendingToOne &a, const PendingToOne &b) {
                return rank[std::size_t(a.object->entity()->root()->index())] <
                    rank[std::size_t(b.object->entity()->root()->index())];
            });
        }
        for (const PendingToOne &p : toOnes_) {
            const RelationshipDescription *r = p.relationship;
            ManagedObject *b = find(r->destination(), p.key);
            if (!b)
                return damaged(error,
                               QStringLiteral("%1.%2 of p%3 names a missing object")
                                   .arg(p.object->entity()->name(), r->name())
                                   .arg(p.object->primaryKey()));
            ManagedObject *&slot = p.object->toOneSlot(std::size_t(r->slot()));
            if (slot == b)
                continue; // the other side of a one-to-one pair already set it
            if (slot)
                return damaged(
                    error,
                    QStringLiteral("the two sides of %1.%2 disagree").arg(p.object->entity()->name(), r->name()));
            const RelationshipDescription *inverse = r->inverse();
            if (inverse->isToMany()) {
                slot = b;
                b->toManySlots()[std::size_t(inverse->slot())].add(p.object);
                continue;
            }
            ManagedObject *&back = b->toOneSlot(std::size_t(inverse->slot()));
            if (back && back != p.object)
                return damaged(
                    error,
                    QStringLiteral("the two sides of %1.%2 disagree").arg(p.object->entity()->name(), r->name()));
            slot = b;
            back = p.object;
        }
        std::vector<PendingToOne>().swap(toOnes_); // the objects' awakening follows: give the room back
        return true;
    }

private:
    // Objects are made by the entity's class, looked up once per entity.
    Ref<ManagedObject> make(const EntityDescription *entity)
    {
        if (factories_.empty())
            factories_.resize(entity->model()->entities().size());
        auto &factory = factories_[std::size_t(entity->index())];
        if (!factory.first) {
            factory.first = true;
            factory.second = factoryFor(entity);
        }
        Ref<ManagedObject> object = factory.second ? factory.second() : kit::make<ManagedObject>();
        KIT_ASSERT_MSG(object, "an object factory answered null");
        return object;
    }

    // How the objects of one entity are read: its stored attributes in order, the values its
    // transient attributes start with, and its to-one relationships.
    struct Read
    {
        const AttributeDescription *attribute;
        std::size_t slot;
        int cache; // of the recent texts or decimals of the attribute, -1 for other types
    };
    struct ToOne
    {
        const RelationshipDescription *relationship;
        std::size_t slot;
        int inverseSlot; // of the inverse's list, -1 when the inverse is a to-one
        std::size_t destinationRoot; // the index of the destination's root entity
        std::size_t last; // in lastTargets_
    };
    struct Plan
    {
        bool ready = false;
        std::vector<Read> reads;
        std::vector<std::pair<std::size_t, Value>> transients;
        std::vector<ToOne> toOnes;
    };
    // The object a relationship named last: rows often name the same one in runs.
    struct LastTarget
    {
        std::int64_t key = 0;
        ManagedObject *object = nullptr;
    };

    const Plan &planFor(const EntityDescription *entity)
    {
        if (plans_.empty())
            plans_.resize(entity->model()->entities().size());
        Plan &plan = plans_[std::size_t(entity->index())];
        if (plan.ready)
            return plan;
        plan.ready = true;
        for (const AttributeDescription *attribute : entity->attributes()) {
            const auto slot = std::size_t(attribute->slot());
            if (attribute->isTransient()) {
                plan.transients.emplace_back(slot, c_.defaultValue(attribute));
                continue;
            }
            int cache = -1;
            if (attribute->type() == AttributeType::String || attribute->type() == AttributeType::Decimal) {
                // Sub-entities share the attribute, and its recent values.
                auto found = cacheOf_.try_emplace(attribute, int(caches_.size())).first;
                if (found->second == int(caches_.size()))
                    caches_.emplace_back();
                cache = found->second;
            }
            plan.reads.push_back({attribute, slot, cache});
        }
        if (loadedTrees_.empty())
            loadedTrees_.resize(entity->model()->entities().size());
        for (const RelationshipDescription *relationship : entity->relationships()) {
            if (relationship->isToMany())
                continue;
            const RelationshipDescription *inverse = relationship->inverse();
            lastTargets_.emplace_back();
            plan.toOnes.push_back({relationship, std::size_t(relationship->slot()),
                                   inverse->isToMany() ? inverse->slot() : -1,
                                   std::size_t(relationship->destination()->root()->index()), lastTargets_.size() - 1});
        }
        return plan;
    }

    // Values in the kinds the store writes for the attribute's type (decimals as text, dates as
    // seconds, booleans as integers), put straight into the attribute's column; false for any other
    // kind.
    bool convert(const Read &read, const SQLiteStore::Row::Field &field, AttributeTable &table, std::uint32_t row)
    {
        using K = StoredValue::Kind;
        const K kind = field.kind();
        switch (read.attribute->type()) {
        case AttributeType::String:
            if (kind != K::Text)
                return false;
            table.setString(row, read.slot, text(caches_[std::size_t(read.cache)], field.utf8()));
            return true;
        case AttributeType::Integer:
            if (kind != K::Integer)
                return false;
            table.setInteger(row, read.slot, field.integer());
            return true;
        case AttributeType::Bool:
            if (kind != K::Integer)
                return false;
            table.setBool(row, read.slot, field.integer() != 0);
            return true;
        case AttributeType::Double:
            if (kind != K::Real && kind != K::Integer)
                return false;
            table.setSeconds(row, read.slot, field.real());
            return true;
        case AttributeType::Decimal: {
            if (kind != K::Text)
                return false;
            Decimal decimal;
            if (!this->decimal(caches_[std::size_t(read.cache)], field.utf8(), &decimal))
                return false;
            table.setDecimal(row, read.slot, decimal);
            return true;
        }
        case AttributeType::Date:
            if (kind != K::Real && kind != K::Integer)
                return false;
            table.setSeconds(row, read.slot, field.real());
            return true;
        case AttributeType::Binary:
            if (kind != K::Blob)
                return false;
            table.setBytes(row, read.slot, field.blob());
            return true;
        case AttributeType::Transient:
            return true;
        }
        return false;
    }

    // The last few short texts and decimals read for one attribute, by their stored bytes. Many
    // rows repeat them (currencies, codes, round quantities): a repeat shares the text read before
    // instead of another copy, and takes the decimal without parsing it again.
    struct RecentValues
    {
        static constexpr std::size_t kCount = 4;
        static constexpr std::size_t kLongest = 15;
        // The bytes, zero-padded, with their length in the last byte: compared as two words.
        struct Key
        {
            std::uint64_t words[2] = {~std::uint64_t(0), ~std::uint64_t(0)}; // matches no text
            bool operator==(const Key &other) const { return words[0] == other.words[0] && words[1] == other.words[1]; }
        };
        Key keys[kCount];
        QString texts[kCount];
        Decimal decimals[kCount];
        std::size_t next = 0;

        static Key keyOf(std::string_view utf8)
        {
            unsigned char bytes[16] = {};
            if (!utf8.empty())
                std::memcpy(bytes, utf8.data(), utf8.size());
            bytes[15] = static_cast<unsigned char>(utf8.size());
            Key key;
            std::memcpy(key.words, bytes, sizeof bytes);
            return key;
        }
        int find(const Key &key) const
        {
            for (std::size_t i = 0; i < kCount; ++i)
                if (keys[i] == key)
                    return int(i);
            return -1;
        }
        std::size_t add(const Key &key)
        {
            const std::size_t i = next;
            next = (next + 1) % kCount;
            keys[i] = key;
            return i;
        }
    };

    static QString text(RecentValues &recent, std::string_view utf8)
    {
        if (utf8.size() > RecentValues::kLongest)
            return QString::fromUtf8(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
        const RecentValues::Key key = RecentValues::keyOf(utf8);
        const int found = recent.find(key);
        if (found >= 0)
            return recent.texts[found];
        const std::size_t i = recent.add(key);
        recent.texts[i] = QString::fromUtf8(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
        return recent.texts[i];
    }

    static bool decimal(RecentValues &recent, std::string_view utf8, Decimal *decimal)
    {
        if (utf8.size() > RecentValues::kLongest)
            return Decimal::fromString(utf8, decimal);
        const RecentValues::Key key = RecentValues::keyOf(utf8);
        const int found = recent.find(key);
        if (found >= 0) {
            *decimal = recent.decimals[found];
            return true;
        }
        if (!Decimal::fromString(utf8, decimal))
            return false;
        recent.decimals[recent.add(key)] = *decimal;
        return true;
    }

    struct PendingToOne
    {
        ManagedObject *object;
        const RelationshipDescription *relationship;
        std::int64_t key;
    };

    // The object of that key in the entity's tree, when it is of the entity.
    ManagedObject *find(const EntityDescription *entity, std::int64_t key) const
    {
        ManagedObject *object = c_.byKey_[std::size_t(entity->root()->index())].value(key);
        return object && object->entity()->isKindOf(entity) ? object : nullptr;
    }

    bool damaged(StoreError *error, const QString &what) const
    {
        return setStoreError(error, Code::Damaged,
                             QStringLiteral("The store “%1” is damaged: %2.").arg(QFileInfo(path_).fileName(), what));
    }

public:
    QString path_;

private:
    ManagedObjectContext &c_;
    std::vector<PendingToOne> toOnes_;
    std::vector<std::pair<bool, ManagedObjectContext::ObjectFactory>> factories_;
    std::vector<Plan> plans_;
    std::vector<bool> loadedTrees_; // by root entity index
    std::vector<LastTarget> lastTargets_;
    std::vector<RecentValues> caches_;
    std::unordered_map<const AttributeDescription *, int> cacheOf_;
};

bool ManagedObjectContext::open(const QString &path, OpenMode mode, StoreError *error)
{
    KIT_ASSERT_MSG(!store_ && registeredCount_ == 0, "a context opens one store, before it holds objects");
    std::unique_ptr<SQLiteStore> store;
    if (mode == OpenMode::CreateIfMissing && !QFileInfo::exists(path))
        store = SQLiteStore::create(path, model_, error);
    else
        store = SQLiteStore::open(path, model_, error, SQLiteStore::IntegrityCheck::BesideLoad);
    if (!store)
        return false;
    Loader loader(*this);
    loader.path_ = path;
    if (!store->load(loader, error)) {
        // Nothing was shown to anybody yet: let every object go.
        for (const Ref<ManagedObject> &object : allRegisteredObjects())
            object->inContext_ = false;
        for (auto &index : byKey_)
            index.clear();
        nextKey_.assign(nextKey_.size(), 1);
        registeredCount_ = 0;
        return false;
    }
    for (const EntityDescription *root : model_.rootEntities()) {
        std::int64_t &next = nextKey_[std::size_t(root->index())];
        next = std::max(next, store->maximumPrimaryKey(root) + 1);
    }
    storeUUID_ = store->metadata().storeUUID;
    store_ = std::move(store);

    // Every object wakes once the whole graph is in place.
    const std::vector<Ref<ManagedObject>> all = allRegisteredObjects();
    ++changeProcessingDisabled_;
    for (const Ref<ManagedObject> &object : all)
        if (object->registered_)
            object->awakeFromFetch();
    --changeProcessingDisabled_;
    return true;
}

void ManagedObjectContext::close()
{
    // What was handed to a write beside the main thread is written before the store closes.
    waitForSaveBeside();
    if (QCoreApplication::instance() && pendingScheduled_)
        RunLoop::current().cancelPerforms(this);
    pendingScheduled_ = false;
    if (undoManager_) {
        if (undoManager_ == ownUndoManager_.get())
            undoManager_->removeAllActions();
        else
            undoManager_->removeAllActionsWithTarget(this);
    }
    const std::vector<Ref<ManagedObject>> all = allRegisteredObjects();
    for (const Ref<ManagedObject> &object : all)
        object->didTurnIntoFault();
    // No object may keep a pointer to another once the context lets them go.
    for (const Ref<ManagedObject> &object : all) {
        std::fill(object->toOneSlots().begin(), object->toOneSlots().end(), nullptr);
        object->releaseMembers();
        object->inContext_ = false;
        object->registered_ = false;
        object->fault_ = true;
        object->inPendingList_ = false;
    }
    for (auto &index : byKey_)
        index.clear();
    registeredCount_ = 0;
    changed_.clear();
    pending_.clear();
    linkChanges_.clear();
    store_.reset();
}

void ManagedObjectContext::closeForExit()
{
    waitForSaveBeside();
    if (QCoreApplication::instance() && pendingScheduled_)
        RunLoop::current().cancelPerforms(this);
    pendingScheduled_ = false;
    // The graph goes to a holder that is never freed (reachable to the end, so no leak report), and
    // with it the context's own undo manager and every action it holds (an import's undo group holds
    // millions); the context goes on with a new, empty one. Whoever still holds the old manager
    // holds a live one.
    struct Kept
    {
        std::vector<KeyIndex> byKey;
        std::vector<Ref<ManagedObject>> changed;
        std::unique_ptr<UndoManager> undoManager;
    };
    std::unique_ptr<UndoManager> oldUndoManager;
    if (undoManager_ && undoManager_ == ownUndoManager_.get()) {
        undoManager_->removeListener(undoListener_);
        undoListener_ = 0;
        undoManager_ = nullptr;
        oldUndoManager = std::exchange(ownUndoManager_, std::make_unique<UndoManager>());
        setUndoManager(ownUndoManager_.get());
    } else if (undoManager_) {
        undoManager_->removeAllActionsWithTarget(this);
    }
    const std::vector<Ref<ManagedObject>> all = allRegisteredObjects();
    for (const Ref<ManagedObject> &object : all)
        object->didTurnIntoFault();
    static std::vector<Kept> *const kept = new std::vector<Kept>;
    Kept &graph = kept->emplace_back();
    graph.byKey = std::exchange(byKey_, std::vector<KeyIndex>(byKey_.size()));
    graph.changed = std::move(changed_);
    changed_.clear();
    graph.undoManager = std::move(oldUndoManager);
    // Nothing reaches the context through its objects any more; their links stay, among themselves.
    for (const Ref<ManagedObject> &object : all) {
        object->inContext_ = false;
        object->registered_ = false;
        object->fault_ = true;
        object->inPendingList_ = false;
    }
    // The list's own references go without freeing anything: the holder keeps every object.
    registeredCount_ = 0;
    pending_.clear();
    linkChanges_.clear();
    store_.reset();
}

// ---- Registration ----

ManagedObjectContext::KeyIndex::KeyIndex(KeyIndex &&other) noexcept
    : dense_(std::move(other.dense_)), denseCount_(std::exchange(other.denseCount_, 0)),
      sparse_(std::move(other.sparse_))
{
    other.dense_.clear();
    other.sparse_.clear();
}

ManagedObjectContext::KeyIndex &ManagedObjectContext::KeyIndex::operator=(KeyIndex &&other) noexcept
{
    if (this != &other) {
        clear();
        dense_ = std::move(other.dense_);
        denseCount_ = std::exchange(other.denseCount_, 0);
        sparse_ = std::move(other.sparse_);
        other.dense_.clear();
        other.sparse_.clear();
    }
    return *this;
}

template <typename F>
void ManagedObjectContext::KeyIndex::forEach(F &&f) const
{
    // Keys kept aside are below the array's (negative) or beyond it.
    std::vector<std::pair<std::int64_t, ManagedObject *>> aside;
    aside.reserve(std::size_t(sparse_.size()));
    for (auto it = sparse_.begin(); it != sparse_.end(); ++it)
        aside.emplace_back(it.key(), it.value());
    std::sort(aside.begin(), aside.end());
    auto next = aside.begin();
    for (; next != aside.end() && next->first < 0; ++next)
        f(next->second);
    for (ManagedObject *object : dense_)
        if (object)
            f(object);
    for (; next != aside.end(); ++next)
        f(next->second);
}

void ManagedObjectContext::KeyIndex::insert(std::int64_t key, ManagedObject *object)
{
    KIT_ASSERT(object);
    object->retain();
    if (key >= 0 && std::uint64_t(key) < dense_.size()) {
        ManagedObject *&slot = dense_[std::size_t(key)];
        denseCount_ += slot ? 0 : 1;
        if (slot)
            slot->release();
        slot = object;
        return;
    }
    // The array grows to a key only while it stays under about twice the objects it holds.
    constexpr std::size_t kSlack = 1024;
    const std::size_t objects = denseCount_ + std::size_t(sparse_.size()) + 1;
    if (key < 0 || std::uint64_t(key) >= 2 * objects + kSlack) {
        ManagedObject *&slot = sparse_[key];
        if (slot)
            slot->release();
        slot = object;
        return;
    }
    const std::size_t oldSize = dense_.size();
    dense_.resize(std::max(std::size_t(key) + 1, std::min(oldSize + oldSize / 2, 2 * objects + kSlack)), nullptr);
    dense_[std::size_t(key)] = object;
    ++denseCount_;
    // Keys kept aside that the array now reaches move into it.
    for (auto it = sparse_.begin(); it != sparse_.end();) {
        if (it.key() >= 0 && std::uint64_t(it.key()) < dense_.size()) {
            ManagedObject *&slot = dense_[std::size_t(it.key())];
            denseCount_ += slot ? 0 : 1;
            slot = it.value();
            it = sparse_.erase(it);
        } else {
            ++it;
        }
    }
}

void ManagedObjectContext::KeyIndex::remove(std::int64_t key)
{
    ManagedObject *object = nullptr;
    if (key >= 0 && std::uint64_t(key) < dense_.size()) {
        object = std::exchange(dense_[std::size_t(key)], nullptr);
        denseCount_ -= object ? 1 : 0;
    } else {
        object = sparse_.take(key);
    }
    if (object)
        object->release();
}

void ManagedObjectContext::KeyIndex::clear()
{
    // The lists go first: an object freed here finds none of itself in them.
    std::vector<ManagedObject *> dense = std::exchange(dense_, {});
    QHash<std::int64_t, ManagedObject *> sparse = std::exchange(sparse_, {});
    denseCount_ = 0;
    for (ManagedObject *object : dense)
        if (object)
            object->release();
    for (ManagedObject *object : std::as_const(sparse))
        object->release();
}

std::vector<ManagedObject *> ManagedObjectContext::registeredObjects(
    const std::vector<const EntityDescription *> &entities, bool withDeleted) const
{
    std::vector<ManagedObject *> result;
    if (entities.size() == 1) {
        const EntityDescription *entity = entities.front();
        byKey_[std::size_t(entity->root()->index())].forEach([&](ManagedObject *object) {
            if (object->entity() == entity && (withDeleted || !object->deleted_))
                result.push_back(object);
        });
        return result;
    }
    // One pass over each tree, the objects put aside by entity, then the entities in turn.
    std::vector<int> bucketOf(model_.entities().size(), -1);
    for (std::size_t i = 0; i < entities.size(); ++i)
        bucketOf[std::size_t(entities[i]->index())] = int(i);
    std::vector<std::vector<ManagedObject *>> buckets(entities.size());
    std::vector<bool> rootDone(byKey_.size(), false);
    for (const EntityDescription *entity : entities) {
        const auto root = std::size_t(entity->root()->index());
        if (rootDone[root])
            continue;
        rootDone[root] = true;
        byKey_[root].forEach([&](ManagedObject *object) {
            const int bucket = bucketOf[std::size_t(object->entity()->index())];
            if (bucket >= 0 && (withDeleted || !object->deleted_))
                buckets[std::size_t(bucket)].push_back(object);
        });
    }
    std::size_t count = 0;
    for (const auto &bucket : buckets)
        count += bucket.size();
    result.reserve(count);
    for (const auto &bucket : buckets)
        result.insert(result.end(), bucket.begin(), bucket.end());
    return result;
}

std::vector<Ref<ManagedObject>> ManagedObjectContext::allRegisteredObjects() const
{
    std::vector<Ref<ManagedObject>> all;
    if (registeredCount_ == 0)
        return all;
    all.reserve(registeredCount_);
    for (ManagedObject *object : registeredObjects(model_.entities(), true))
        all.emplace_back(object);
    return all;
}

void ManagedObjectContext::registerObject(ManagedObject *object)
{
    const EntityDescription *entity = object->entity();
    byKey_[std::size_t(entity->root()->index())].insert(object->primaryKey(), object);
    KIT_ASSERT(object->table_ && object->table_->context() == this);
    object->inContext_ = true;
    object->registered_ = true;
    object->fault_ = false;
    ++registeredCount_;
}

void ManagedObjectContext::unregisterObject(ManagedObject *object)
{
    Ref<ManagedObject> keep(object);
    const EntityDescription *entity = object->entity();
    byKey_[std::size_t(entity->root()->index())].remove(object->primaryKey());
    object->registered_ = false;
    --registeredCount_;
}

// ---- Objects ----

Ref<ManagedObject> ManagedObjectContext::insertNewObject(QStringView entityName)
{
    // Callers insert a few entities by name in turn (an import's kinds of transaction): those are
    // found by comparing the name, with no copy and hash of it.
    for (const EntityDescription *entity : recentlyInserted_)
        if (entity && entity->name() == entityName)
            return insertNewObject(entity);
    const EntityDescription *entity = model_.entityNamed(entityName.toString());
    if (entity) {
        std::copy_backward(recentlyInserted_.begin(), recentlyInserted_.end() - 1, recentlyInserted_.end());
        recentlyInserted_.front() = entity;
    }
    return insertNewObject(entity);
}

Ref<ManagedObject> ManagedObjectContext::insertNewObject(const EntityDescription *entity)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!entity || entity->model() != &model_ || entity->isAbstract())
        return nullptr;
    // The entity's class and default values, looked up once per entity (and again when the classes
    // change).
    const std::uint64_t generation = registry().generation.load(std::memory_order_acquire);
    if (insertTemplatesGeneration_ != generation) {
        insertTemplates_.clear();
        insertTemplates_.resize(model_.entities().size());
        insertTemplatesGeneration_ = generation;
    }
    InsertTemplate &made = insertTemplates_[std::size_t(entity->index())];
    if (!made.ready) {
        made.factory = factoryFor(entity);
        made.defaults.resize(std::size_t(entity->attributeSlotCount()));
        for (const AttributeDescription *attribute : entity->attributes())
            made.defaults[std::size_t(attribute->slot())] = defaultValue(attribute);
        made.ready = true;
    }
    Ref<ManagedObject> object = made.factory ? made.factory() : make<ManagedObject>();
    KIT_ASSERT_MSG(object, "an object factory answered null");
    object->attach(this, entity, nextKey_[std::size_t(entity->root()->index())]++, made.defaults.data());
    registerObject(object.get());
    noteChanged(object.get(), nullptr, false);
    notePending(object.get(), Pending::Inserted);
    // Undo takes the object out again, with whatever links it still has.
    if (undoRegistrationEnabled()) {
        registerUndoRecord({UndoRecord::Kind::Insertion, false, false, object, nullptr, nullptr});
        object->insertGroup_ = undoManager_->openGroupId();
    }
    schedulePendingChanges();
    object->awakeFromInsert();
    return object;
}

void ManagedObjectContext::deleteObject(ManagedObject *object)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!object || object->managedObjectContext() != this || !object->registered_ || object->deleted_)
        return;
    cascadeDelete(object);
}

void ManagedObjectContext::cascadeDelete(ManagedObject *object)
{
    if (object->deleted_ || !object->registered_)
        return;
    Ref<ManagedObject> keep(object);
    markDeleted(object);
    for (const RelationshipDescription *relationship : object->entity()->relationships()) {
        if (relationship->deleteRule() == DeleteRule::Deny)
            continue; // kept: the save refuses the deletion while it has members
        if (relationship->deleteRule() == DeleteRule::Cascade) {
            std::vector<Ref<ManagedObject>> owned;
            if (relationship->isToMany()) {
                for (ManagedObject *member : object->objects(relationship))
                    owned.emplace_back(member);
            } else if (ManagedObject *target = object->object(relationship)) {
                owned.emplace_back(target);
            }
            for (const Ref<ManagedObject> &member : owned)
                cascadeDelete(member.get());
        }
        unlinkRelationship(object, relationship);
    }
}

void ManagedObjectContext::deleteObjects(const std::vector<ManagedObject *> &objects)
{
    KIT_ASSERT_MAIN_THREAD();
    // Every object, and what it cascades to, is marked deleted first, in the order deleteObject
    // would reach them; their positions tell which of two deleted ends of a link plans its step.
    // The undo records of the marks go in together, in that order, as markDeleted would add them.
    std::vector<Ref<ManagedObject>> doomed;
    std::vector<UndoRecord> marks;
    const bool undoable = undoRegistrationEnabled();
    std::size_t links = 0;
    const auto mark = [&](auto &&self, ManagedObject *object) -> void {
        if (object->deleted_ || !object->registered_)
            return;
        object->deleted_ = true;
        noteChanged(object, nullptr, false);
        notePending(object, Pending::Deleted);
        doomed.emplace_back(object);
        if (undoable)
            marks.push_back({UndoRecord::Kind::Deletion, false, false, doomed.back(), nullptr, nullptr});
        for (const RelationshipDescription *relationship : object->entity()->relationships()) {
            if (relationship->isToMany())
                links += object->members(std::size_t(relationship->slot())).list().size();
            else
                ++links;
            if (relationship->deleteRule() != DeleteRule::Cascade)
                continue;
            if (relationship->isToMany()) {
                const std::vector<ManagedObject *> owned = object->objects(relationship);
                for (ManagedObject *member : owned)
                    self(self, member);
            } else if (ManagedObject *target = object->object(relationship)) {
                self(self, target);
            }
        }
    };
    doomed.reserve(objects.size());
    if (undoable)
        marks.reserve(objects.size());
    for (ManagedObject *object : objects)
        if (object && object->managedObjectContext() == this)
            mark(mark, object);
    if (doomed.empty())
        return;
    registerUndoRecords(marks);
    schedulePendingChanges();

    // Then every link they have, each once: a link between two of them is planned by the one
    // marked first (a link of an object with itself by the side whose description comes first).
    // Their positions are indexed at the first such link (most deletions have none).
    std::optional<AddressIndex> position;
    LinkSteps steps;
    steps.reserve(qsizetype(links));
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        ManagedObject *object = doomed[i].get();
        const auto plans = [&](const RelationshipDescription *r, ManagedObject *other) {
            if (!other->deleted_)
                return true;
            if (!position) {
                position.emplace(doomed.size());
                for (std::size_t j = 0; j < doomed.size(); ++j)
                    position->findOrAdd(doomed[j].get(), nullptr, j);
            }
            const std::size_t found = position->find(other);
            if (found == AddressIndex::npos || found > i)
                return true;
            return found == i && (other != object || r <= r->inverse());
        };
        for (const RelationshipDescription *r : object->entity()->relationships()) {
            if (r->deleteRule() == DeleteRule::Deny)
                continue; // kept: the save refuses the deletion while it has members
            if (r->isToMany()) {
                for (ManagedObject *member : object->members(std::size_t(r->slot())).list())
                    if (plans(r, member))
                        steps.push_back({false, doomed[i], r, Ref<ManagedObject>(member)});
            } else if (ManagedObject *target = object->toOneSlot(std::size_t(r->slot()))) {
                if (plans(r, target))
                    steps.push_back({false, doomed[i], r, Ref<ManagedObject>(target)});
            }
        }
    }
    applyLinkSteps(std::move(steps));
}

void ManagedObjectContext::markDeleted(ManagedObject *object, std::vector<UndoRecord> *records)
{
    if (object->deleted_ || !object->registered_)
        return;
    Ref<ManagedObject> keep(object);
    object->deleted_ = true;
    noteChanged(object, nullptr, false);
    notePending(object, Pending::Deleted);
    if (records)
        records->push_back({UndoRecord::Kind::Deletion, false, false, keep, nullptr, nullptr});
    else
        registerUndoRecord({UndoRecord::Kind::Deletion, false, false, keep, nullptr, nullptr});
    schedulePendingChanges();
}

void ManagedObjectContext::unmarkDeleted(ManagedObject *object, std::vector<UndoRecord> *records)
{
    const bool wasRegistered = object->registered_;
    if (wasRegistered && !object->deleted_)
        return;
    Ref<ManagedObject> keep(object);
    object->deleted_ = false;
    if (!wasRegistered) {
        // It left the context at a save: it comes back as a new row.
        object->persisted_ = false;
        registerObject(object);
    }
    noteChanged(object, nullptr, false);
    notePending(object, wasRegistered ? Pending::None : Pending::Inserted);
    // The links the object had are taken back by their own steps (they were given back by theirs).
    if (records)
        records->push_back({UndoRecord::Kind::Undeletion, false, false, keep, nullptr, nullptr});
    else
        registerUndoRecord({UndoRecord::Kind::Undeletion, false, false, keep, nullptr, nullptr});
    schedulePendingChanges();
    if (!wasRegistered) {
        ++changeProcessingDisabled_;
        object->awakeFromFetch();
        --changeProcessingDisabled_;
    }
}

void ManagedObjectContext::turnIntoFault(ManagedObject *object)
{
    Ref<ManagedObject> keep(object);
    object->didTurnIntoFault();
    std::fill(object->toOneSlots().begin(), object->toOneSlots().end(), nullptr);
    object->releaseMembers();
    if (object->registered_)
        unregisterObject(object);
    object->inContext_ = false;
    object->fault_ = true;
    object->deleted_ = false;
    object->persisted_ = false;
}

ManagedObject *ManagedObjectContext::objectWithPrimaryKey(const EntityDescription *entity, std::int64_t key) const
{
    if (!entity || entity->model() != &model_)
        return nullptr;
    ManagedObject *object = byKey_[std::size_t(entity->root()->index())].value(key);
    return object && !object->deleted_ && object->entity()->isKindOf(entity) ? object : nullptr;
}

ManagedObject *ManagedObjectContext::objectWithURI(QStringView uri) const
{
    static const QLatin1String scheme("x-coredata://");
    if (uri.size() > 512 || !uri.startsWith(scheme))
        return nullptr;
    const QStringView rest = uri.mid(scheme.size());
    const qsizetype slash1 = rest.indexOf(QLatin1Char('/'));
    const qsizetype slash2 = slash1 < 0 ? -1 : rest.indexOf(QLatin1Char('/'), slash1 + 1);
    if (slash1 < 0 || slash2 < 0 || rest.mid(slash2 + 1).contains(QLatin1Char('/')))
        return nullptr;
    if (rest.left(slash1) != storeUUID_)
        return nullptr;
    const EntityDescription *entity = model_.entityNamed(rest.mid(slash1 + 1, slash2 - slash1 - 1).toString());
    const QStringView keyText = rest.mid(slash2 + 1);
    if (!entity || entity->isAbstract() || keyText.size() < 2 || keyText.size() > 19 ||
        keyText[0] != QLatin1Char('p') || keyText[1] == QLatin1Char('0'))
        return nullptr;
    std::int64_t key = 0;
    for (QChar c : keyText.mid(1)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return nullptr;
        key = key * 10 + (c.unicode() - '0');
    }
    ManagedObject *object = byKey_[std::size_t(entity->root()->index())].value(key);
    return object && object->entity() == entity && !object->deleted_ ? object : nullptr;
}

std::vector<ManagedObject *> ManagedObjectContext::objectsOfEntity(const EntityDescription *entity,
                                                                   bool includeSubentities) const
{
    if (!entity || entity->model() != &model_)
        return {};
    const std::vector<const EntityDescription *> entities =
        includeSubentities ? entity->selfAndDescendants() : std::vector<const EntityDescription *>{entity};
    return registeredObjects(entities, false);
}

std::optional<std::vector<Ref<ManagedObject>>> ManagedObjectContext::executeFetchRequest(const FetchRequest &request,
                                                                                         StoreError *error) const
{
    KIT_ASSERT_MAIN_THREAD();
    const EntityDescription *entity = model_.entityNamed(request.entityName);
    if (!entity) {
        setStoreError(error, Code::InvalidRequest,
                      QStringLiteral("There is no entity named \"%1\".").arg(request.entityName));
        return std::nullopt;
    }
    Array matches;
    for (ManagedObject *object : objectsOfEntity(entity, request.includesSubentities)) {
        Value candidate(object);
        if (!request.predicate.isNull()) {
            QString problem;
            const bool accepted = request.predicate.evaluateWithObject(candidate, Value(), &problem);
            if (!problem.isEmpty()) {
                setStoreError(error, Code::InvalidRequest,
                              QStringLiteral("The predicate %1 cannot be evaluated: %2")
                                  .arg(request.predicate.predicateFormat(), problem));
                return std::nullopt;
            }
            if (!accepted)
                continue;
        }
        matches.push_back(std::move(candidate));
    }
    if (!request.sortDescriptors.empty())
        SortDescriptor::sortArray(matches, request.sortDescriptors);
    if (request.limit > 0 && matches.size() > request.limit)
        matches.resize(request.limit);
    std::vector<Ref<ManagedObject>> result;
    result.reserve(matches.size());
    for (const Value &match : matches)
        result.emplace_back(match.toObject<ManagedObject>());
    return result;
}

namespace {

template <typename Predicate>
std::vector<ManagedObject *> changedObjectsWhere(const std::vector<Ref<ManagedObject>> &changed, Predicate keep)
{
    std::vector<ManagedObject *> result;
    for (const Ref<ManagedObject> &object : changed)
        if (keep(*object))
            result.push_back(object.get());
    return result;
}

} // namespace

std::vector<ManagedObject *> ManagedObjectContext::insertedObjects() const
{
    return changedObjectsWhere(changed_, [](const ManagedObject &object) { return object.isInserted(); });
}

std::vector<ManagedObject *> ManagedObjectContext::updatedObjects() const
{
    return changedObjectsWhere(changed_, [](const ManagedObject &object) { return object.isUpdated(); });
}

std::vector<ManagedObject *> ManagedObjectContext::deletedObjects() const
{
    return changedObjectsWhere(changed_, [](const ManagedObject &object) {
        return object.registered_ && object.deleted_ && object.persisted_;
    });
}

// ---- Attributes ----

bool ManagedObjectContext::setAttribute(ManagedObject *object, const AttributeDescription *attribute,
                                        const Value &value, bool primitive, QString *error)
{
    Value converted;
    if (!coerce(attribute, value, &converted, error))
        return false;
    AttributeTable &table = *object->table_;
    const auto column = std::size_t(attribute->slot());
    if (table.holds(object->row_, column, converted))
        return true;
    if (primitive) {
        table.setValue(object->row_, column, converted);
        noteChanged(object, attribute, false);
        return true;
    }
    Ref<ManagedObject> keep(object);
    object->willChangeValueForKey(attribute->name());
    // Undoing the group that inserted the object takes it out whole, and redo brings it back with the
    // values it had then: a change made before that group closed has nothing of its own to undo (nor
    // an old value to keep).
    const bool undoable = undoRegistrationEnabled() && !insertedInOpenUndoGroup(object);
    Value old = undoable ? table.value(object->row_, column) : Value();
    table.setValue(object->row_, column, converted);
    noteChanged(object, attribute, true);
    if (undoable)
        registerUndo([this, keep, attribute, old = std::move(old)] {
            if (keep->managedObjectContext() == this)
                setAttribute(keep.get(), attribute, old, false, nullptr);
        });
    object->didChangeValueForKey(attribute->name());
    object->didChangeAttribute(attribute);
    schedulePendingChanges();
    return true;
}

void ManagedObjectContext::setPrimitiveTransientDecimal(ManagedObject *object, const AttributeDescription *attribute,
                                                        const Decimal &value)
{
    // What setAttribute does for a primitive change, in the column's own type: a transient
    // attribute takes any value, so there is nothing to convert.
    object->table_->setTransientDecimal(object->row_, std::size_t(attribute->slot()), value);
    noteChanged(object, attribute, false);
}

// ---- Relationships ----

bool ManagedObjectContext::checkMember(ManagedObject *a, const RelationshipDescription *r, ManagedObject *b,
                                       QString *error) const
{
    auto refuse = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1 of %2: %3").arg(r->name(), objectLabel(a), why);
        return false;
    };
    if (a->deleted_ || !a->registered_)
        return refuse(QStringLiteral("the object is deleted"));
    if (!b)
        return true;
    if (b->managedObjectContext() != this || !b->registered_)
        return refuse(QStringLiteral("%1 belongs to another context").arg(b->description()));
    if (b->deleted_)
        return refuse(QStringLiteral("%1 is deleted").arg(objectLabel(b)));
    if (!b->entity()->isKindOf(r->destination()))
        return refuse(QStringLiteral("%1 is not a %2").arg(objectLabel(b), r->destination()->name()));
    return true;
}

bool ManagedObjectContext::setToOne(ManagedObject *a, const RelationshipDescription *r, ManagedObject *b,
                                    QString *error)
{
    if (!checkMember(a, r, b, error))
        return false;
    ManagedObject *old = a->toOneSlot(std::size_t(r->slot()));
    if (old == b)
        return true;
    const RelationshipDescription *inverse = r->inverse();
    if (!old && b && inverse->isToMany() && !a->isObserved() && !b->isObservedForKey(inverse->name())) {
        // One step that no one hears of (applyLinkSteps would announce nothing of it: the object is
        // not observed and the members of the other side not followed), such as a new transaction
        // joining its portfolio and instrument: the step, its undo record and its notes, with none of
        // the gathering of announcements.
        const LinkStep step{true, Ref<ManagedObject>(a), r, Ref<ManagedObject>(b)};
        linkPrimitive(step);
        if (undoRegistrationEnabled() && !linkGoesWithInsertion(step))
            registerUndoRecord({UndoRecord::Kind::Link, true, true, step.a, r, step.b});
        schedulePendingChanges();
        return true;
    }
    LinkSteps steps;
    if (old)
        steps.push_back({false, Ref<ManagedObject>(a), r, Ref<ManagedObject>(old)});
    if (b) {
        if (!inverse->isToMany())
            if (ManagedObject *holder = b->toOneSlot(std::size_t(inverse->slot())))
                steps.push_back({false, Ref<ManagedObject>(holder), r, Ref<ManagedObject>(b)});
        steps.push_back({true, Ref<ManagedObject>(a), r, Ref<ManagedObject>(b)});
    }
    applyLinkSteps(std::move(steps));
    return true;
}

bool ManagedObjectContext::addToMany(ManagedObject *a, const RelationshipDescription *r, ManagedObject *b,
                                     QString *error)
{
    if (!b) {
        if (error)
            *error = QStringLiteral("%1 cannot hold null").arg(r->name());
        return false;
    }
    if (!checkMember(a, r, b, error))
        return false;
    if (a->hasMember(r, b))
        return true;
    LinkSteps steps;
    const RelationshipDescription *inverse = r->inverse();
    if (!inverse->isToMany())
        if (ManagedObject *holder = b->toOneSlot(std::size_t(inverse->slot())))
            steps.push_back({false, Ref<ManagedObject>(holder), r, Ref<ManagedObject>(b)});
    steps.push_back({true, Ref<ManagedObject>(a), r, Ref<ManagedObject>(b)});
    applyLinkSteps(std::move(steps));
    return true;
}

bool ManagedObjectContext::removeToMany(ManagedObject *a, const RelationshipDescription *r, ManagedObject *b)
{
    if (!b || !a->hasMember(r, b))
        return true;
    LinkSteps steps;
    steps.push_back({false, Ref<ManagedObject>(a), r, Ref<ManagedObject>(b)});
    applyLinkSteps(std::move(steps));
    return true;
}

bool ManagedObjectContext::setToMany(ManagedObject *a, const RelationshipDescription *r,
                                     const std::vector<ManagedObject *> &members, QString *error)
{
    for (ManagedObject *member : members)
        if (!member || !checkMember(a, r, member, error)) {
            if (!member && error)
                *error = QStringLiteral("%1 cannot hold null").arg(r->name());
            return false;
        }
    if (members.empty() && a->members(std::size_t(r->slot())).empty())
        return checkMember(a, r, nullptr, error);
    const std::unordered_set<const ManagedObject *> wanted(members.begin(), members.end());
    const ManagedObject::Members &current = a->members(std::size_t(r->slot()));
    LinkSteps steps;
    for (ManagedObject *member : current.list())
        if (!wanted.count(member))
            steps.push_back({false, Ref<ManagedObject>(a), r, Ref<ManagedObject>(member)});
    const RelationshipDescription *inverse = r->inverse();
    std::unordered_set<const ManagedObject *> added;
    for (ManagedObject *member : members) {
        if (a->hasMember(r, member) || !added.insert(member).second)
            continue;
        if (!inverse->isToMany())
            if (ManagedObject *holder = member->toOneSlot(std::size_t(inverse->slot())))
                steps.push_back({false, Ref<ManagedObject>(holder), r, Ref<ManagedObject>(member)});
        steps.push_back({true, Ref<ManagedObject>(a), r, Ref<ManagedObject>(member)});
    }
    applyLinkSteps(std::move(steps));
    return true;
}

void ManagedObjectContext::unlinkRelationship(ManagedObject *object, const RelationshipDescription *r)
{
    LinkSteps steps;
    if (r->isToMany()) {
        for (ManagedObject *member : object->members(std::size_t(r->slot())).list())
            steps.push_back({false, Ref<ManagedObject>(object), r, Ref<ManagedObject>(member)});
    } else if (ManagedObject *target = object->toOneSlot(std::size_t(r->slot()))) {
        steps.push_back({false, Ref<ManagedObject>(object), r, Ref<ManagedObject>(target)});
    }
    applyLinkSteps(std::move(steps));
}

// A run of one record keeps it in place: most changes outside a long undo group stay alone.
struct ManagedObjectContext::UndoRun
{
    ManagedObjectContext *context;
    UndoRecord first;
    struct All
    {
        std::deque<UndoRecord> records;
        // The steps of each link batch record, in the records' order.
        std::deque<std::shared_ptr<const LinkSteps>> batches;
    };
    std::shared_ptr<All> all; // every record, once there is more than one (or a batch)
    void operator()() const
    {
        if (all)
            context->undoRecords(all->records, &all->batches);
        else
            context->undoRecords(std::deque<UndoRecord>{first}, nullptr);
    }
    void makeAll()
    {
        if (!all) {
            all = std::make_shared<All>();
            all->records.push_back(std::move(first));
        }
    }
    void append(UndoRecord record)
    {
        makeAll();
        all->records.push_back(std::move(record));
    }
    const UndoRecord &last() const { return all ? all->records.back() : first; }

    // The records of one change, registered together: a registration that opens a group lets
    // others register first (the undo manager's checkpoint), so the records are in one run before
    // that, as a single action was.
    template <typename Records>
    static void registerAll(ManagedObjectContext *context, Records &records)
    {
        if (records.empty() || !context->undoRegistrationEnabled())
            return;
        if (Closure *last = context->undoManager_->lastRegisteredAction(context)) {
            if (UndoRun *run = last->target<UndoRun>()) {
                for (UndoRecord &record : records)
                    run->append(std::move(record));
                return;
            }
        }
        UndoRun run{context, std::move(records[0]), nullptr};
        for (std::size_t i = 1; i < std::size_t(records.size()); ++i)
            run.append(std::move(records[i]));
        context->undoManager_->registerUndo(context, std::move(run));
    }

    // Many steps applied together as one record: undone as the records of each step would be.
    static void registerBatch(ManagedObjectContext *context, std::shared_ptr<const LinkSteps> steps)
    {
        const UndoRecord record{UndoRecord::Kind::LinkBatch, false, true, nullptr, nullptr, nullptr};
        if (Closure *last = context->undoManager_->lastRegisteredAction(context)) {
            if (UndoRun *run = last->target<UndoRun>()) {
                run->append(record);
                run->all->batches.push_back(std::move(steps));
                return;
            }
        }
        UndoRun run{context, record, std::make_shared<All>()};
        run.all->records.push_back(record);
        run.all->batches.push_back(std::move(steps));
        context->undoManager_->registerUndo(context, std::move(run));
    }
};

bool ManagedObjectContext::linkGoesWithInsertion(const LinkStep &step)
{
    // The object whose to-one slot the step sets, when the other side is a list of members.
    const RelationshipDescription *r = step.relationship;
    ManagedObject *object = nullptr;
    if (!r->isToMany() && r->inverse()->isToMany())
        object = step.a.get();
    else if (r->isToMany() && !r->inverse()->isToMany())
        object = step.b.get();
    if (!object)
        return false;
    // Nothing registered since its insertion: undoing the insertion is the next thing undo does to it.
    // (Asked first: it reads no object, and it fails for every step of most batches.)
    Closure *last = undoManager_->lastRegisteredAction(this);
    const UndoRun *run = last ? last->target<UndoRun>() : nullptr;
    if (!run)
        return false;
    const UndoRecord &tail = run->last();
    return tail.kind == UndoRecord::Kind::Insertion && tail.a.get() == object && insertedInOpenUndoGroup(object);
}

void ManagedObjectContext::linkPrimitive(const LinkStep &step)
{
    auto side = [](ManagedObject *object, const RelationshipDescription *r, ManagedObject *other, bool add) {
        if (!r->isToMany()) {
            ManagedObject *&slot = object->toOneSlot(std::size_t(r->slot()));
            KIT_ASSERT_MSG(add ? slot == nullptr : slot == other, "a relationship step does not fit the graph");
            slot = add ? other : nullptr;
            return;
        }
        ManagedObject::Members &members = object->toManySlots()[std::size_t(r->slot())];
        if (add && !r->inverse()->isToMany()) {
            // The other side's to-one slot, checked there, tells whether it was a member already.
            members.add(other);
        } else if (add) {
            const bool added = members.insert(other);
            KIT_ASSERT_MSG(added, "a relationship step does not fit the graph");
            (void)added;
        } else {
            const bool removed = members.remove(other);
            KIT_ASSERT_MSG(removed, "a relationship step does not fit the graph");
            (void)removed;
        }
    };
    side(step.a.get(), step.relationship, step.b.get(), step.add);
    side(step.b.get(), step.relationship->inverse(), step.a.get(), step.add);
    noteChanged(step.a.get(), step.relationship, true);
    noteChanged(step.b.get(), step.relationship->inverse(), true);
    noteLink(step);
}

// Each step on both of its sides (`side` answers whether that side's list is to be noted as
// changed), then noted for the save.
template <class Side>
void ManagedObjectContext::applyBothSides(const LinkSteps &steps, Side &side)
{
    for (const LinkStep &step : steps) {
        const bool noteA = side(step.a.get(), step.relationship, step.b.get());
        const bool noteB = side(step.b.get(), step.relationship->inverse(), step.a.get());
        if (noteA)
            noteChanged(step.a.get(), step.relationship, true);
        if (noteB)
            noteChanged(step.b.get(), step.relationship->inverse(), true);
        noteLink(step);
    }
}

void ManagedObjectContext::unlinkInBulk(const LinkSteps &steps)
{
    // The to-one sides are emptied at once; each list of members is counted first and then loses
    // all its leaving members in one pass (cleared when they are all of them), the rest in order.
    struct Leaving
    {
        ManagedObject::Members *members;
        std::size_t count = 0;
        ManagedObject::MemberIndex which; // made only for a list that keeps some members
    };
    std::vector<Leaving> lists;
    AddressIndex listIndex(steps.size() / 8);
    // Whether the side is noted: a list at its first step only (noting it again changes nothing).
    const auto side = [&](ManagedObject *object, const RelationshipDescription *r, ManagedObject *other) {
        if (!r->isToMany()) {
            ManagedObject *&slot = object->toOneSlot(std::size_t(r->slot()));
            KIT_ASSERT_MSG(slot == other, "a relationship step does not fit the graph");
            slot = nullptr;
            return true;
        }
        ManagedObject::Members &members = object->toManySlots()[std::size_t(r->slot())];
        const std::size_t index = listIndex.findOrAdd(&members, nullptr, lists.size());
        const bool first = index == lists.size();
        if (first)
            lists.push_back({&members, 0, {}});
        ++lists[index].count;
        return first;
    };
    applyBothSides(steps, side);
    bool partial = false;
    for (Leaving &leaving : lists) {
        const std::size_t size = leaving.members->list().size();
        KIT_ASSERT_MSG(leaving.count <= size, "a relationship step does not fit the graph");
        partial = partial || leaving.count < size;
    }
    if (partial) {
        const auto mark = [&](ManagedObject *object, const RelationshipDescription *r, ManagedObject *other) {
            if (!r->isToMany())
                return;
            Leaving &leaving = lists[listIndex.find(&object->toManySlots()[std::size_t(r->slot())])];
            if (leaving.count < leaving.members->list().size())
                leaving.which.insert(other);
        };
        for (const LinkStep &step : steps) {
            mark(step.a.get(), step.relationship, step.b.get());
            mark(step.b.get(), step.relationship->inverse(), step.a.get());
        }
    }
    for (Leaving &leaving : lists) {
        if (leaving.count == leaving.members->list().size()) {
            leaving.members->clear();
            continue;
        }
        const std::size_t removed = leaving.members->removeAll(leaving.which);
        KIT_ASSERT_MSG(removed == leaving.count, "a relationship step does not fit the graph");
        (void)removed;
    }
}

void ManagedObjectContext::linkInBulk(const LinkSteps &steps)
{
    // As linkPrimitive step by step, in the same order, with each list noted at its first step and
    // made room for once (its joining members counted first).
    struct Joining
    {
        ManagedObject::Members *members;
        std::size_t count = 0;
    };
    std::vector<Joining> lists;
    AddressIndex listIndex(steps.size() / 8);
    const auto count = [&](ManagedObject *object, const RelationshipDescription *r) {
        if (!r->isToMany())
            return;
        ManagedObject::Members &members = object->toManySlots()[std::size_t(r->slot())];
        const std::size_t index = listIndex.findOrAdd(&members, nullptr, lists.size());
        if (index == lists.size())
            lists.push_back({&members, 0});
        ++lists[index].count;
    };
    for (const LinkStep &step : steps) {
        count(step.a.get(), step.relationship);
        count(step.b.get(), step.relationship->inverse());
    }
    for (Joining &joining : lists) {
        joining.members->reserve(joining.members->list().size() + joining.count);
        joining.count = 0; // from here: whether the list was noted
    }
    const auto side = [&](ManagedObject *object, const RelationshipDescription *r, ManagedObject *other) {
        if (!r->isToMany()) {
            ManagedObject *&slot = object->toOneSlots()[std::size_t(r->slot())];
            KIT_ASSERT_MSG(slot == nullptr, "a relationship step does not fit the graph");
            slot = other;
            return true;
        }
        Joining &joining = lists[listIndex.find(&object->toManySlots()[std::size_t(r->slot())])];
        if (!r->inverse()->isToMany()) {
            // The other side's to-one slot, checked there, tells whether it was a member already.
            joining.members->add(other);
        } else {
            const bool added = joining.members->insert(other);
            KIT_ASSERT_MSG(added, "a relationship step does not fit the graph");
            (void)added;
        }
        return joining.count++ == 0;
    };
    applyBothSides(steps, side);
}

void ManagedObjectContext::applyLinkSteps(LinkSteps &&steps)
{
    if (steps.empty())
        return;
    // The steps, wherever they are kept (a batch's undo record takes them over).
    const LinkSteps *applied = &steps;

    // One announcement per object and key, around all of the steps. The members that join and leave
    // a to-many key are gathered only while somebody observes that key.
    struct Note
    {
        ManagedObject *object;
        const RelationshipDescription *relationship;
        bool gathered = false;
        Set added;
        Set removed;
        SetMutation mutation = SetMutation::Union;
        // In a batch of many steps that all join (or all leave), the members in step order: each
        // is there once (the steps fit the graph), so the set is made once at the end, with no
        // look-up per member.
        bool listed = false;
        Array members;
    };
    const bool uniform = steps.size() >= kBulkSteps &&
        std::all_of(steps.begin(), steps.end(), [&](const LinkStep &step) { return step.add == steps.front().add; });
    std::vector<Note> notes;
    // The notes by object and key, once there are too many to look through.
    constexpr std::size_t kLinearNotes = 8;
    std::optional<AddressIndex> byObject;
    auto gatherOne = [](Note &n, ManagedObject *other, bool add) {
        if (add) {
            if (!n.removed.remove(Value(other)))
                n.added.insert(Value(other));
        } else if (!n.added.remove(Value(other))) {
            n.removed.insert(Value(other));
        }
    };
    // For a key that an observer began to follow while others heard of the change: its members from
    // every step, in the order the notes would have gathered them.
    auto gatherAll = [&](Note &n) {
        for (const LinkStep &step : *applied) {
            if (step.a.get() == n.object && step.relationship == n.relationship)
                gatherOne(n, step.b.get(), step.add);
            if (step.b.get() == n.object && step.relationship->inverse() == n.relationship)
                gatherOne(n, step.a.get(), step.add);
        }
        n.gathered = true;
    };
    auto note = [&](ManagedObject *object, const RelationshipDescription *r, ManagedObject *other, bool add) {
        if (!object->isObserved())
            return;
        std::size_t index = notes.size();
        auto make = [&] {
            Note &n = notes.emplace_back();
            n.object = object;
            n.relationship = r;
            n.gathered = r->isToMany() && object->isObservedForKey(r->name());
        };
        if (notes.size() < kLinearNotes) {
            for (std::size_t i = 0; i < notes.size(); ++i)
                if (notes[i].object == object && notes[i].relationship == r)
                    index = i;
            if (index == notes.size())
                make();
        } else {
            if (!byObject) {
                byObject.emplace(notes.size() * 4);
                for (std::size_t i = 0; i < notes.size(); ++i)
                    byObject->findOrAdd(notes[i].object, notes[i].relationship, i);
            }
            index = byObject->findOrAdd(object, r, index);
            if (index == notes.size())
                make();
        }
        if (!notes[index].gathered)
            return;
        // A relationship that is its own inverse may name a member twice (a link of an object with
        // itself): gathered as a set.
        if (uniform && r != r->inverse()) {
            notes[index].listed = true;
            notes[index].members.emplace_back(other);
        } else {
            gatherOne(notes[index], other, add);
        }
    };
    for (const LinkStep &step : steps) {
        note(step.a.get(), step.relationship, step.b.get(), step.add);
        note(step.b.get(), step.relationship->inverse(), step.a.get(), step.add);
    }
    for (Note &n : notes)
        if (n.listed)
            (steps.front().add ? n.added : n.removed) = Set::fromDistinct(std::move(n.members));
    for (Note &n : notes) {
        const QString &key = n.relationship->name();
        if (!n.relationship->isToMany()) {
            n.object->willChangeValueForKey(key);
            continue;
        }
        if (!n.gathered) {
            if (!n.object->isObservedForKey(key))
                continue; // nobody to tell
            gatherAll(n);
        }
        n.mutation = n.removed.isEmpty() ? SetMutation::Union
            : n.added.isEmpty()          ? SetMutation::Minus
                                         : SetMutation::Set;
        if (n.object->objectClass().property(key)) {
            // The class answers the key itself: the change is told as the set mutation it is.
            Value objects;
            if (n.mutation == SetMutation::Union) {
                objects = Value(n.added);
            } else if (n.mutation == SetMutation::Minus) {
                objects = Value(n.removed);
            } else {
                Set after;
                for (ManagedObject *member : n.object->objects(n.relationship))
                    if (!n.removed.contains(Value(member)))
                        after.insert(Value(member));
                for (const Value &member : n.added)
                    after.insert(member);
                objects = Value(std::move(after));
            }
            n.object->willChangeValueForKey(key, n.mutation, objects);
        } else if (n.mutation == SetMutation::Set) {
            // The members leaving, in the order the relationship holds them.
            Set removed;
            for (ManagedObject *member : n.object->objects(n.relationship))
                if (n.removed.contains(Value(member)))
                    removed.insert(Value(member));
            n.object->willChangeMembers(key, std::move(removed), std::move(n.added));
        } else {
            // The gathered sets are not needed after this (the did below tells the mutation).
            n.object->willChangeMembers(key, std::move(n.removed), std::move(n.added));
        }
    }

    if (uniform && !steps.front().add)
        unlinkInBulk(steps);
    else if (uniform)
        linkInBulk(steps);
    else
        for (const LinkStep &step : steps)
            linkPrimitive(step);

    std::shared_ptr<const LinkSteps> batch;
    if (undoRegistrationEnabled() && uniform &&
        std::none_of(steps.begin(), steps.end(), [&](const LinkStep &step) { return linkGoesWithInsertion(step); })) {
        // One record for the batch: undone as the records of each step would be.
        auto kept = std::make_shared<LinkSteps>(std::move(steps));
        applied = kept.get();
        batch = kept;
        UndoRun::registerBatch(this, std::move(kept));
    } else if (undoRegistrationEnabled()) {
        QVarLengthArray<UndoRecord, 3> records;
        records.reserve(steps.size());
        for (const LinkStep &step : steps)
            if (!linkGoesWithInsertion(step))
                records.push_back(
                    {UndoRecord::Kind::Link, step.add, records.empty(), step.a, step.relationship, step.b});
        UndoRun::registerAll(this, records);
    }

    for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
        const QString &key = it->relationship->name();
        if (!it->relationship->isToMany()) {
            it->object->didChangeValueForKey(key);
            continue;
        }
        if (!it->gathered) {
            if (!it->object->isObservedForKey(key))
                continue;
            gatherAll(*it);
            it->mutation = it->removed.isEmpty() ? SetMutation::Union
                : it->added.isEmpty()            ? SetMutation::Minus
                                                 : SetMutation::Set;
        }
        it->object->didChangeValueForKey(key, it->mutation, Value());
    }
    schedulePendingChanges();
}

// ---- Undo records ----

void ManagedObjectContext::registerUndoRecord(UndoRecord record)
{
    UndoRecord one[] = {std::move(record)};
    std::span<UndoRecord> records(one);
    UndoRun::registerAll(this, records);
}

void ManagedObjectContext::registerUndoRecords(std::vector<UndoRecord> &records)
{
    UndoRun::registerAll(this, records);
}

void ManagedObjectContext::undoRecords(const std::deque<UndoRecord> &records,
                                       const std::deque<std::shared_ptr<const LinkSteps>> *batches)
{
    std::size_t batch = batches ? batches->size() : 0;
    for (std::size_t i = records.size(); i > 0;) {
        const UndoRecord &record = records[--i];
        switch (record.kind) {
        case UndoRecord::Kind::LinkBatch: {
            // As the records of its steps would be: every step taken back together, the last first.
            KIT_ASSERT_MSG(batch > 0, "a link batch record without its steps");
            const LinkSteps &steps = *(*batches)[--batch];
            LinkSteps inverse;
            inverse.reserve(steps.size());
            for (auto step = steps.rbegin(); step != steps.rend(); ++step)
                inverse.push_back({!step->add, step->a, step->relationship, step->b});
            applyLinkSteps(std::move(inverse));
            break;
        }
        case UndoRecord::Kind::Link: {
            // The steps applied together, taken back together, the last first.
            LinkSteps inverse;
            std::size_t first = i;
            while (!records[first].firstStep && first > 0)
                --first;
            inverse.reserve(qsizetype(i - first + 1));
            for (;;) {
                const UndoRecord &step = records[i];
                inverse.push_back({!step.add, step.a, step.relationship, step.b});
                if (step.firstStep || i == 0)
                    break;
                --i;
            }
            applyLinkSteps(std::move(inverse));
            break;
        }
        case UndoRecord::Kind::Insertion:
            // The new object goes out again, with whatever links it still has.
            for (const RelationshipDescription *relationship : record.a->entity()->relationships())
                unlinkRelationship(record.a.get(), relationship);
            markDeleted(record.a.get());
            break;
        case UndoRecord::Kind::Deletion:
        case UndoRecord::Kind::Undeletion: {
            // A run of marks (a deletion of many objects) registers its records for redo together,
            // in the order they would be one by one.
            const UndoRecord::Kind kind = record.kind;
            std::vector<UndoRecord> marks;
            for (;;) {
                if (kind == UndoRecord::Kind::Deletion)
                    unmarkDeleted(records[i].a.get(), &marks);
                else
                    markDeleted(records[i].a.get(), &marks);
                if (i == 0 || records[i - 1].kind != kind)
                    break;
                --i;
            }
            registerUndoRecords(marks);
            break;
        }
        }
    }
}

// ---- Change tracking ----

bool ManagedObjectContext::undoRegistrationEnabled() const
{
    return undoManager_ && undoManager_->isUndoRegistrationEnabled() && changeProcessingDisabled_ == 0;
}

bool ManagedObjectContext::insertedInOpenUndoGroup(const ManagedObject *object) const
{
    return object->insertGroup_ != 0 && undoManager_ && !undoManager_->isUndoing() && !undoManager_->isRedoing() &&
        undoManager_->openGroupId() == object->insertGroup_;
}

void ManagedObjectContext::registerUndo(std::function<void()> action)
{
    if (undoRegistrationEnabled())
        undoManager_->registerUndo(this, std::move(action));
}

void ManagedObjectContext::noteChanged(ManagedObject *object, const PropertyDescription *property, bool notify)
{
    KIT_ASSERT_MAIN_THREAD();
    if (changeProcessingDisabled_ > 0)
        return;
    if (property && property->isStored()) {
        object->markDirty(std::size_t(property->index()));
        object->anyDirty_ = true;
    }
    if (!object->changedSinceSave_) {
        object->changedSinceSave_ = true;
        changed_.emplace_back(object);
    }
    if (notify)
        notePending(object, Pending::Updated);
}

void ManagedObjectContext::notePending(ManagedObject *object, Pending state)
{
    if (changeProcessingDisabled_ > 0)
        return;
    const auto current = static_cast<Pending>(object->pendingState_);
    Pending next = current;
    switch (state) {
    case Pending::Inserted:
        next = Pending::Inserted;
        break;
    case Pending::Updated:
        if (current == Pending::None)
            next = Pending::Updated;
        break;
    case Pending::Deleted:
        // An insertion nobody heard of yet is simply forgotten.
        next = current == Pending::Inserted ? Pending::None : Pending::Deleted;
        break;
    case Pending::None:
        // An undone deletion: a deletion nobody heard of yet leaves an update; else it is new again.
        next = current == Pending::Deleted ? Pending::Updated : Pending::Inserted;
        break;
    }
    object->pendingState_ = static_cast<std::uint8_t>(next);
    if (!object->inPendingList_) {
        object->inPendingList_ = true;
        pending_.emplace_back(object);
    }
}

void ManagedObjectContext::noteLink(const LinkStep &step)
{
    const RelationshipDescription *r = step.relationship;
    if (changeProcessingDisabled_ > 0 || !r->isManyToMany())
        return;
    const bool forward = r < r->inverse();
    const LinkKey key{forward ? r : r->inverse(), forward ? step.a->primaryKey() : step.b->primaryKey(),
                      forward ? step.b->primaryKey() : step.a->primaryKey()};
    int &delta = linkChanges_[key];
    delta += step.add ? 1 : -1;
    if (delta == 0)
        linkChanges_.remove(key);
}

void ManagedObjectContext::schedulePendingChanges()
{
    if (pendingScheduled_ || changeProcessingDisabled_ > 0 || pending_.empty() || !QCoreApplication::instance())
        return;
    pendingScheduled_ = true;
    WeakRef<ManagedObjectContext> weak(this);
    RunLoop::current().performNextPass(
        [weak] {
            if (Ref<ManagedObjectContext> context = weak.lock()) {
                context->pendingScheduled_ = false;
                context->processPendingChanges();
            }
        },
        INT_MIN, RunLoopMode::Common, this);
}

void ManagedObjectContext::processPendingChanges()
{
    KIT_ASSERT_MAIN_THREAD();
    // Observers may change objects again; their changes are reported in a further round.
    for (int round = 0; round < 100 && !pending_.empty(); ++round) {
        std::vector<Ref<ManagedObject>> pending = std::move(pending_);
        pending_.clear();
        // Each object is in the pending list once.
        Array inserted, updated, deleted;
        for (const Ref<ManagedObject> &object : pending) {
            const auto state = static_cast<Pending>(object->pendingState_);
            object->pendingState_ = static_cast<std::uint8_t>(Pending::None);
            object->inPendingList_ = false;
            switch (state) {
            case Pending::Inserted:
                inserted.emplace_back(object);
                break;
            case Pending::Updated:
                updated.emplace_back(object);
                break;
            case Pending::Deleted:
                deleted.emplace_back(object);
                break;
            case Pending::None:
                break;
            }
        }
        if (inserted.empty() && updated.empty() && deleted.empty())
            continue;
        Dictionary userInfo;
        if (!inserted.empty())
            userInfo.insert(Value(insertedObjectsKey), Value(Set::fromDistinct(std::move(inserted))));
        if (!updated.empty())
            userInfo.insert(Value(updatedObjectsKey), Value(Set::fromDistinct(std::move(updated))));
        if (!deleted.empty())
            userInfo.insert(Value(deletedObjectsKey), Value(Set::fromDistinct(std::move(deleted))));
        NotificationCenter::defaultCenter().post(objectsDidChangeNotification, Ref<Object>(this), std::move(userInfo));
    }
}

// ---- Values to and from the store ----

Value ManagedObjectContext::defaultValue(const AttributeDescription *attribute) const
{
    Value value;
    QString ignored;
    if (attribute->type() != AttributeType::Transient)
        convertFromStore(attribute, attribute->defaultValue(), &value, &ignored);
    return value;
}

bool ManagedObjectContext::convertFromStore(const AttributeDescription *attribute, const StoredValue &stored,
                                            Value *value, QString *problem) const
{
    using K = StoredValue::Kind;
    *value = Value();
    if (stored.isNull())
        return true;
    auto wrong = [&] {
        *problem = QStringLiteral("holds no %1 value").arg(QLatin1String(attributeTypeName(attribute->type())));
        return false;
    };
    switch (attribute->type()) {
    case AttributeType::String:
        if (stored.kind() != K::Text)
            return wrong();
        *value = Value(stored.text());
        return true;
    case AttributeType::Integer:
        if (stored.kind() != K::Integer)
            return wrong();
        *value = Value(static_cast<long long>(stored.integer()));
        return true;
    case AttributeType::Bool:
        if (stored.kind() != K::Integer)
            return wrong();
        *value = Value(stored.integer() != 0);
        return true;
    case AttributeType::Double:
        if (stored.kind() != K::Real && stored.kind() != K::Integer)
            return wrong();
        *value = Value(stored.real());
        return true;
    case AttributeType::Decimal: {
        Decimal decimal;
        if (stored.kind() != K::Text || !Decimal::fromString(QStringView(*stored.textPointer()), &decimal))
            return wrong();
        *value = Value(decimal);
        return true;
    }
    case AttributeType::Date:
        if (stored.kind() != K::Real && stored.kind() != K::Integer)
            return wrong();
        *value = Value(Date::fromTimeIntervalSinceReferenceDate(stored.real()));
        return true;
    case AttributeType::Binary:
        if (stored.kind() != K::Blob)
            return wrong();
        *value = Value(stored.blob());
        return true;
    case AttributeType::Transient:
        return true;
    }
    return wrong();
}

StoredValue ManagedObjectContext::convertToStore(const AttributeDescription *attribute, const Value &value) const
{
    if (value.isNull())
        return StoredValue();
    switch (attribute->type()) {
    case AttributeType::String:
        return StoredValue(value.toString());
    case AttributeType::Integer:
        return StoredValue(static_cast<long long>(value.toInt64()));
    case AttributeType::Bool:
        return StoredValue(value.toBool());
    case AttributeType::Double:
        return StoredValue(value.toDouble());
    case AttributeType::Decimal:
        return StoredValue(value.toDecimal().toString());
    case AttributeType::Date:
        return StoredValue(value.toDate().timeIntervalSinceReferenceDate());
    case AttributeType::Binary:
        return StoredValue(value.toData());
    case AttributeType::Transient:
        return StoredValue();
    }
    return StoredValue();
}

// ---- Saving ----

bool ManagedObjectContext::classChecksValues(const EntityDescription *entity, std::vector<std::int8_t> &known) const
{
    std::int8_t &answer = known[std::size_t(entity->index())];
    if (answer < 0) {
        // The class that makes the entity's objects: its own, its nearest parent's, else the model's
        // default, whose hooks are not known here.
        bool checks = true;
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const EntityDescription *e = entity; e; e = e->parent()) {
            auto found = r.classes.constFind(e->name());
            if (found != r.classes.cend() && found->factory) {
                checks = found->checksValues;
                break;
            }
        }
        answer = checks ? 1 : 0;
    }
    return answer != 0;
}

namespace {

// What ManagedObject's own validation for insert and update finds, for a class without hooks of its
// own: the first required property without a value.
bool hasRequiredValues(const ManagedObject *object, const AttributeRow &row, QString *why)
{
    for (const PropertyDescription *property : object->entity()->properties()) {
        if (property->isOptional())
            continue;
        bool missing;
        if (auto attribute = property->asAttribute())
            missing = row.isNull(attribute);
        else if (property->asRelationship()->isToMany())
            missing = object->objects(property->asRelationship()).empty();
        else
            missing = object->value(property).isNull();
        if (missing) {
            *why = QStringLiteral("%1 is required").arg(property->name());
            return false;
        }
    }
    return true;
}

} // namespace

bool ManagedObjectContext::validate(QString *message)
{
    std::vector<std::int8_t> checksValues(model_.entities().size(), -1);
    for (std::size_t i = 0; i < changed_.size(); ++i) {
        ManagedObject *object = changed_[i].get();
        if (!object->registered_)
            continue;
        QString why;
        bool ok = true;
        if (object->deleted_)
            ok = !object->persisted_ || object->validateForDelete(&why);
        else if (!classChecksValues(object->entity(), checksValues))
            ok = hasRequiredValues(object, object->attributeRow(), &why);
        else if (!object->persisted_)
            ok = object->validateForInsert(&why);
        else
            ok = object->validateForUpdate(&why);
        if (!ok) {
            *message = QStringLiteral("The %1 object p%2 cannot be saved: %3.")
                           .arg(object->entity()->name())
                           .arg(object->primaryKey())
                           .arg(why);
            return false;
        }
    }
    return true;
}

void ManagedObjectContext::storeValueOf(const ManagedObject *object, const AttributeDescription *attribute,
                                        StoredValue *stored) const
{
    // Read in the column's own type: what convertToStore makes of attributeValue, without the value.
    const AttributeRow row = object->attributeRow();
    if (row.isNull(attribute))
        return;
    switch (attribute->type()) {
    case AttributeType::String:
        *stored = StoredValue(row.string(attribute));
        return;
    case AttributeType::Integer:
        *stored = StoredValue(static_cast<long long>(row.integer(attribute)));
        return;
    case AttributeType::Bool:
        *stored = StoredValue(row.boolean(attribute));
        return;
    case AttributeType::Date:
        *stored = StoredValue(row.date(attribute).timeIntervalSinceReferenceDate());
        return;
    case AttributeType::Decimal:
        *stored = StoredValue(*row.decimal(attribute));
        return;
    case AttributeType::Double:
    case AttributeType::Binary:
    case AttributeType::Transient:
        break;
    }
    *stored = convertToStore(attribute, object->attributeValue(attribute));
}

bool ManagedObjectContext::prepareSave(PreparedSave &prepared, StoreError *error)
{
    saving_ = true;
    auto finish = [this](bool ok) {
        for (const Ref<ManagedObject> &object : changed_)
            object->savingNow_ = false;
        saving_ = false;
        return ok;
    };

    processPendingChanges();
    // Each changed object hears once that it is about to be saved; what the hooks change is saved too.
    for (std::size_t i = 0; i < changed_.size(); ++i) {
        Ref<ManagedObject> object = changed_[i];
        if (object->savingNow_ || !object->registered_ || (object->deleted_ && !object->persisted_))
            continue;
        object->savingNow_ = true;
        object->willSave();
    }
    processPendingChanges();

    QString problem;
    if (!validate(&problem)) {
        setStoreError(error, Code::Validation, problem);
        return finish(false);
    }

    std::vector<std::pair<Ref<ManagedObject>, Outcome>> &outcomes = prepared.outcomes;
    outcomes.reserve(changed_.size());
    StoreChanges &changes = prepared.changes;
    for (const Ref<ManagedObject> &object : changed_) {
        if (!object->registered_)
            continue;
        const EntityDescription *entity = object->entity();
        if (object->deleted_) {
            if (object->persisted_)
                changes.deleted.emplace_back(entity, object->primaryKey());
            outcomes.emplace_back(object, object->persisted_ ? Outcome::Deleted : Outcome::Dropped);
            continue;
        }
        const bool inserting = !object->persisted_;
        if (!inserting && !object->anyDirty_) {
            outcomes.emplace_back(object, Outcome::Updated);
            continue;
        }
        StoreRowChange row{entity, object->primaryKey(), {}};
        if (inserting) {
            // Exactly the columns it names: reserving one for every property would have an undo of
            // a hundred thousand deletions allocate (and the system fault in) several times the rows.
            std::size_t named = 0;
            for (const PropertyDescription *property : entity->properties()) {
                if (!isStored(property))
                    continue;
                if (auto attribute = property->asAttribute())
                    named += object->attributeRow().isNull(attribute) ? 0 : 1;
                else
                    named += object->toOneSlot(std::size_t(property->slot())) ? 1 : 0;
            }
            row.values.reserve(named);
        }
        for (const PropertyDescription *property : entity->properties()) {
            if (!isStored(property) || (!inserting && !object->isDirty(std::size_t(property->index()))))
                continue;
            // A new row names only the columns that have a value: the others are null without one.
            if (auto attribute = property->asAttribute()) {
                if (inserting && object->attributeRow().isNull(attribute))
                    continue;
                row.values.emplace_back(property->index(), StoredValue());
                storeValueOf(object.get(), attribute, &row.values.back().second);
            } else {
                ManagedObject *target = object->toOneSlot(std::size_t(property->slot()));
                if (inserting && !target)
                    continue;
                row.values.emplace_back(property->index(), StoredValue());
                if (target)
                    row.values.back().second = StoredValue(static_cast<long long>(target->primaryKey()));
            }
        }
        (inserting ? changes.inserted : changes.updated).push_back(std::move(row));
        outcomes.emplace_back(object, inserting ? Outcome::Inserted : Outcome::Updated);
    }
    for (auto it = linkChanges_.cbegin(); it != linkChanges_.cend(); ++it)
        (it.value() > 0 ? changes.linksAdded : changes.linksRemoved)
            .push_back({it.key().relationship, it.key().source, it.key().destination});
    for (const EntityDescription *root : model_.rootEntities()) {
        const std::int64_t used = nextKey_[std::size_t(root->index())] - 1;
        if (used > store_->maximumPrimaryKey(root))
            changes.maximumPrimaryKeys.emplace_back(root, used);
    }
    return finish(true);
}

void ManagedObjectContext::finishSave(PreparedSave &prepared)
{
    std::vector<std::pair<Ref<ManagedObject>, Outcome>> &outcomes = prepared.outcomes;
    for (auto &[object, outcome] : outcomes)
        if (outcome == Outcome::Inserted || outcome == Outcome::Updated)
            object->persisted_ = true;
    for (auto &[object, outcome] : outcomes)
        if (outcome != Outcome::Dropped)
            object->didSave();
    for (auto &[object, outcome] : outcomes)
        if (outcome == Outcome::Deleted || outcome == Outcome::Dropped)
            turnIntoFault(object.get());
}

bool ManagedObjectContext::save(StoreError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!store_)
        return setStoreError(error, Code::IO, QStringLiteral("The context has no store to save to."));
    if (saving_)
        return setStoreError(error, Code::IO, QStringLiteral("A save is already under way."));
    waitForSaveBeside();
    if (!store_)
        return setStoreError(error, Code::IO, QStringLiteral("The context has no store to save to."));

    PreparedSave prepared;
    return prepareSave(prepared, error) && writePrepared(prepared, error);
}

bool ManagedObjectContext::writePrepared(PreparedSave &prepared, StoreError *error)
{
    if (!store_->save(prepared.changes, error))
        return false;
    // Written: the objects are clean, the deleted ones leave the context.
    std::vector<Ref<ManagedObject>> saved = std::move(changed_);
    changed_.clear();
    linkChanges_.clear();
    for (const Ref<ManagedObject> &object : saved) {
        object->changedSinceSave_ = false;
        std::fill(object->dirtySlots().begin(), object->dirtySlots().end(), std::uint64_t(0));
        object->anyDirty_ = false;
    }
    finishSave(prepared);
    return true;
}

// ---- Saving beside the main thread ----

// One write beside the main thread. The thread reads `changes` and sets `written` and `failure`; the
// rest belongs to the main thread, which reads what the thread set only after joining it.
struct ManagedObjectContext::SaveBeside
{
    ManagedObjectContext *context = nullptr; // null once settled
    SQLiteStore *store = nullptr;
    PreparedSave prepared;
    // What the objects had changed since the save before, given back when the write fails: the
    // objects that changed, the dirty words of each (by object, in the order of `changed`) and the
    // pairs of many-to-many relationships.
    std::vector<Ref<ManagedObject>> changed;
    std::vector<std::vector<std::uint64_t>> dirty;
    std::vector<bool> anyDirty;
    QHash<LinkKey, int> links;
    SaveCompletion completion;
    std::function<void()> willWrite; // for tests
    std::thread thread;
    bool written = false;
    StoreError failure;

    void write()
    {
        if (willWrite)
            willWrite();
        written = store->save(prepared.changes, &failure);
        // The copies go here rather than on the main thread (a hundred thousand rows are a hundred
        // thousand vectors); their texts are shared, and sharing is safe across threads.
        prepared.changes = StoreChanges();
    }
};

ManagedObjectContext::SaveStart ManagedObjectContext::saveBeside(SaveCompletion completion, StoreError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!store_) {
        setStoreError(error, Code::IO, QStringLiteral("The context has no store to save to."));
        return SaveStart::Failed;
    }
    if (saving_) {
        setStoreError(error, Code::IO, QStringLiteral("A save is already under way."));
        return SaveStart::Failed;
    }
    waitForSaveBeside();
    if (!store_) {
        setStoreError(error, Code::IO, QStringLiteral("The context has no store to save to."));
        return SaveStart::Failed;
    }
    auto beside = std::make_shared<SaveBeside>();
    if (!prepareSave(beside->prepared, error))
        return SaveStart::Failed;
    // Few rows are written at once, as save() writes them (and so is everything without a main loop
    // to settle the outcome at).
    if (beside->prepared.rowCount() < rowsWrittenBeside_ || !QCoreApplication::instance())
        return writePrepared(beside->prepared, error) ? SaveStart::Saved : SaveStart::Failed;

    // The changes go with the write: from now on, what changes is the next save's.
    beside->context = this;
    beside->store = store_.get();
    beside->completion = std::move(completion);
    beside->willWrite = willWriteBeside_;
    beside->changed = std::move(changed_);
    changed_.clear();
    beside->links = std::move(linkChanges_);
    linkChanges_.clear();
    beside->dirty.resize(beside->changed.size());
    beside->anyDirty.resize(beside->changed.size());
    for (std::size_t i = 0; i < beside->changed.size(); ++i) {
        ManagedObject *object = beside->changed[i].get();
        object->changedSinceSave_ = false;
        // An inserted object writes every column, a deleted one none: only the updated ones'
        // columns need remembering.
        if (object->anyDirty_ && object->persisted_ && !object->deleted_) {
            const auto words = object->dirtySlots();
            beside->dirty[i].assign(words.begin(), words.end());
            std::fill(words.begin(), words.end(), std::uint64_t(0));
        }
        beside->anyDirty[i] = object->anyDirty_;
        object->anyDirty_ = false;
    }
    beside_ = beside;
    // Settled at the main thread's next turn after the write, unless it was settled there first.
    const auto written = [beside] {
        RunLoop::runOnMainThread(false, [beside] {
            if (beside->context && beside->context->beside_ == beside)
                beside->context->settleSaveBeside();
        });
    };
    try {
        beside->thread = std::thread([beside, written] {
            beside->write();
            written();
        });
    } catch (const std::system_error &) {
        // No thread: written here.
        beside->write();
        written();
    }
    return SaveStart::Writing;
}

void ManagedObjectContext::waitForSaveBeside()
{
    KIT_ASSERT_MAIN_THREAD();
    if (beside_)
        settleSaveBeside();
}

void ManagedObjectContext::settleSaveBeside()
{
    std::shared_ptr<SaveBeside> beside = std::move(beside_);
    beside_.reset();
    if (beside->thread.joinable())
        beside->thread.join();
    beside->context = nullptr;
    if (beside->written) {
        // An object deleted when the save was prepared but brought back meanwhile has no row any
        // more: it is new again, and stays. One deleted meanwhile was written as it was; the next
        // save deletes its row.
        for (auto &[object, outcome] : beside->prepared.outcomes) {
            if ((outcome == Outcome::Deleted || outcome == Outcome::Dropped) && object->registered_ &&
                !object->deleted_) {
                object->persisted_ = false;
                if (!object->changedSinceSave_) {
                    object->changedSinceSave_ = true;
                    changed_.push_back(object);
                }
                object = Ref<ManagedObject>();
            }
        }
        auto &outcomes = beside->prepared.outcomes;
        outcomes.erase(std::remove_if(outcomes.begin(), outcomes.end(), [](const auto &o) { return !o.first; }),
                       outcomes.end());
        finishSave(beside->prepared);
    } else {
        // Not written: every change is unsaved again, before what changed meanwhile.
        std::vector<Ref<ManagedObject>> unsaved;
        unsaved.reserve(beside->changed.size() + changed_.size());
        for (std::size_t i = 0; i < beside->changed.size(); ++i) {
            ManagedObject *object = beside->changed[i].get();
            if (!beside->dirty[i].empty()) {
                const auto words = object->dirtySlots();
                for (std::size_t w = 0; w < words.size() && w < beside->dirty[i].size(); ++w)
                    words[w] |= beside->dirty[i][w];
            }
            object->anyDirty_ = object->anyDirty_ || beside->anyDirty[i];
            if (!object->changedSinceSave_) {
                object->changedSinceSave_ = true;
                unsaved.push_back(beside->changed[i]);
            }
        }
        for (Ref<ManagedObject> &object : changed_)
            unsaved.push_back(std::move(object));
        changed_ = std::move(unsaved);
        for (auto it = beside->links.cbegin(); it != beside->links.cend(); ++it) {
            int &delta = linkChanges_[it.key()];
            delta += it.value();
            if (delta == 0)
                linkChanges_.remove(it.key());
        }
    }
    beside->prepared.outcomes.clear();
    beside->changed.clear();
    SaveCompletion completion = std::move(beside->completion);
    if (completion)
        completion(beside->written, beside->failure);
}

} // namespace kit
