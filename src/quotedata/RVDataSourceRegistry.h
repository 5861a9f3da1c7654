#pragma once

// The registry of one family of data sources: identifier -> data source, for the whole run. A later
// registration under an identifier already present replaces the earlier source. Main thread only.

#include "kit/Object.h"

#include <QString>

#include <map>
#include <vector>

template <typename T>
class RVDataSourceRegistry
{
public:
    void add(const kit::Ref<T> &source) { sources_[source->identifier()] = source; }
    T *find(const QString &identifier) const
    {
        if (identifier.isNull())
            return nullptr;
        const auto it = sources_.find(identifier);
        return it == sources_.end() ? nullptr : it->second.get();
    }
    std::vector<kit::Ref<T>> all() const
    {
        std::vector<kit::Ref<T>> result;
        result.reserve(sources_.size());
        for (const auto &entry : sources_)
            result.push_back(entry.second);
        return result;
    }
    void clear() { sources_.clear(); }

private:
    std::map<QString, kit::Ref<T>> sources_;
};
