// links: rv_app
// The stored settings of the instrument lists (a table layout, a sort order, the instruments of a
// drag) read from any property list: reading never crashes, and a layout is always within its
// bounds (text keys, once each, at most 200 columns, finite widths of 16 to 2000).

#include "app/instruments/RVInstrumentPasteboard.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/instruments/RVMultiplexingArrayController.h"

#include "foundation/RVLog.h"

#include "kit/PropertyList.h"

#include <QMimeData>
#include <QSet>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        RVLogSetHandler([](const QString &) {});
        return true;
    }();
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QMimeData mime;
    mime.setData(RVInstrumentDataType, bytes);
    (void)RVInstrumentURIsFromMimeData(&mime);
    kit::Value v;
    if (!kit::readPropertyList(bytes, &v))
        return 0;
    const auto layout = RVInstrumentTableViewController::columnLayoutFromArray(v);
    if (layout.size() > static_cast<std::size_t>(RVInstrumentTableViewController::kMaximumColumns))
        std::abort();
    QSet<QString> keys;
    for (const auto &[key, width] : layout) {
        if (key.isEmpty() || keys.contains(key) || !std::isfinite(width) ||
            width < RVInstrumentTableViewController::kMinimumColumnWidth ||
            width > RVInstrumentTableViewController::kMaximumColumnWidth)
            std::abort();
        keys.insert(key);
    }
    for (const kit::SortDescriptor &d : RVMultiplexingArrayController::sortDescriptorsFromPropertyList(v))
        if (d.key().isEmpty())
            std::abort();
    return 0;
}
