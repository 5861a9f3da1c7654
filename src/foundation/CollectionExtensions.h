#pragma once

// Closure-based iteration over arrays and sets (any std::vector, including kit::Array, and kit::Set).
//
// Each element is copied before the closure sees it and the size is checked at every step, so a
// closure that changes the container it walks cannot make the walk read freed memory; it then sees
// the container as it is at each step.

#include "kit/Value.h"

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace CollectionExtensions {

// Folds in order: the accumulator starts as `initial` and becomes the closure's result for each element.
template <typename T, typename Acc, typename F>
Acc injectObject(const std::vector<T> &items, Acc initial, F &&block)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        T item = items[i];
        initial = block(std::move(initial), item);
    }
    return initial;
}

template <typename T, typename F>
auto mapUsingBlock(const std::vector<T> &items, F &&block)
{
    using R = std::decay_t<decltype(block(std::declval<const T &>()))>;
    std::vector<R> result;
    result.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        T item = items[i];
        result.push_back(block(item));
    }
    return result;
}

template <typename T, typename F>
std::vector<T> selectUsingBlock(const std::vector<T> &items, F &&block)
{
    std::vector<T> result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        T item = items[i];
        if (block(item))
            result.push_back(std::move(item));
    }
    return result;
}

template <typename T, typename F>
void doBlock(const std::vector<T> &items, F &&block)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        T item = items[i];
        block(item);
    }
}

// Finds every element the closure accepts (each seen once, in order), then removes them in one step.
template <typename T, typename F>
void removeObjectsSatisfyingBlock(std::vector<T> &items, F &&block)
{
    std::vector<bool> remove(items.size(), false);
    for (std::size_t i = 0; i < items.size() && i < remove.size(); ++i) {
        T item = items[i];
        remove[i] = block(item);
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i < remove.size() && remove[i])
            continue;
        if (out != i)
            items[out] = std::move(items[i]);
        ++out;
    }
    items.resize(out);
}

// The set forms, in the set's order.
template <typename Acc, typename F>
Acc injectObject(const kit::Set &set, Acc initial, F &&block)
{
    return injectObject(set.values(), std::move(initial), std::forward<F>(block));
}

template <typename F>
kit::Set mapUsingBlock(const kit::Set &set, F &&block)
{
    kit::Set result;
    for (const kit::Value &v : mapUsingBlock(set.values(), std::forward<F>(block)))
        result.insert(kit::Value(v));
    return result;
}

template <typename F>
kit::Set selectUsingBlock(const kit::Set &set, F &&block)
{
    kit::Set result;
    for (const kit::Value &v : selectUsingBlock(set.values(), std::forward<F>(block)))
        result.insert(v);
    return result;
}

template <typename F>
void doBlock(const kit::Set &set, F &&block)
{
    doBlock(set.values(), std::forward<F>(block));
}

} // namespace CollectionExtensions
