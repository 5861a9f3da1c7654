/*
 * Keeps a text and a list of attribute runs in step. Each change edits the runs first and then
 * calls merge(), which joins touching runs with equal attributes, so the list stays short and in
 * text order. Equality of attributes, which decides what merges, is left to the style object, so
 * nothing here looks into fonts or colours.
 */
#include "AttributedString.h"

#include <algorithm>

namespace kit {

bool TextAttributes::operator==(const TextAttributes &other) const
{
    if (!(paragraph == other.paragraph))
        return false;
    // Equal pointers cover a shared style and two null ones. Past this point at most one side is
    // null, so the call below always has an object to ask.
    if (style_ == other.style_)
        return true;
    return style_ ? style_->drawsLike(other.style_.get()) : other.style_->drawsLike(nullptr);
}

AttributedString::AttributedString(const QString &text, const TextAttributes &attributes) : text_(text)
{
    if (!text_.isEmpty())
        runs_.push_back({0, int(text_.size()), attributes});
}

TextAttributes AttributedString::attributesAt(int index) const
{
    // An empty text has no runs, and back() below needs at least one.
    if (runs_.isEmpty())
        return TextAttributes();
    for (const Run &run : runs_) {
        if (index < run.start + run.length)
            return run.attributes;
    }
    return runs_.back().attributes;
}

void AttributedString::append(const QString &text, const TextAttributes &attributes)
{
    if (text.isEmpty())
        return;
    // The run starts at the old length, so it must be added before the text grows.
    runs_.push_back({int(text_.size()), int(text.size()), attributes});
    text_ += text;
    merge();
}

void AttributedString::append(const AttributedString &other)
{
    // Taken before the text grows: with 5 characters already here, a run at 2 in the other string
    // lands at 7.
    const int offset = int(text_.size());
    text_ += other.text_;
    for (Run run : other.runs_) {
        run.start += offset;
        runs_.push_back(run);
    }
    merge();
}

void AttributedString::setAttributes(const TextAttributes &attributes, int start, int length)
{
    const int size = int(text_.size());
    start = std::clamp(start, 0, size);
    const int end = std::clamp(start + std::max(length, 0), start, size);
    if (start == end)
        return;
    QVector<Run> result;
    for (const Run &run : runs_) {
        const int runEnd = run.start + run.length;
        if (runEnd <= start || run.start >= end) {
            result.push_back(run);
            continue;
        }
        // A run that overlaps the range keeps only what sticks out on either side. With one run
        // over 0 to 10 and a range of 3 to 7, the pieces are 0 to 3 and 7 to 10.
        if (run.start < start)
            result.push_back({run.start, start - run.start, run.attributes});
        if (runEnd > end)
            result.push_back({end, runEnd - end, run.attributes});
    }
    result.push_back({start, end - start, attributes});
    // The new run was added last, but merge() compares neighbours only and attributesAt() takes
    // the first run that ends past the index, so both need order by start.
    std::sort(result.begin(), result.end(), [](const Run &a, const Run &b) { return a.start < b.start; });
    runs_ = result;
    merge();
}

void AttributedString::merge()
{
    QVector<Run> merged;
    for (const Run &run : runs_) {
        if (run.length <= 0)
            continue;
        if (!merged.isEmpty() && merged.back().attributes == run.attributes &&
            merged.back().start + merged.back().length == run.start)
            merged.back().length += run.length;
        else
            merged.push_back(run);
    }
    runs_ = merged;
}

} // namespace kit
