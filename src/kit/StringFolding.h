#pragma once

// The folding of texts that the predicates' [c] and [d] options compare: without diacritics
// ("é" is "e") and case-folded. A caller that compares one text with many folds each side once and
// compares the folded texts as they are, with the very result a predicate would give.

#include <QString>

namespace kit {

QString foldedString(const QString &text, bool caseInsensitive, bool diacriticInsensitive);

} // namespace kit
