#pragma once

// The text of a feed entry as plain text: the entry's HTML (remote markup) reduced to its words. Tags
// are left out, with the contents of scripts and styles; character references are decoded; runs of
// white space become one blank. The result holds at most kMaximumTextLength characters, and the
// work is linear in the input.

#include <QString>

namespace RVNewsEntryText {

inline constexpr qsizetype kMaximumTextLength = 20000;

QString plainTextOfContent(const QString &html);

} // namespace RVNewsEntryText
