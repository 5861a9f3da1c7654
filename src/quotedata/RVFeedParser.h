#pragma once

// The reader of web feeds: RSS 0.9x and 2.0, RSS 1.0 (RDF) and Atom 0.3 and 1.0, from the bytes of
// a download. Ill-formed feeds are read as far as they can be (libxml2's recover mode); the
// encoding is the one the document declares (byte-order mark or XML declaration), else the one of
// the HTTP answer, else UTF-8; ISO-8859-1 (and a document that declares nothing and is no UTF-8)
// is read as windows-1252, as browsers do. The reader never reaches the network and never reads an
// external entity or DTD; entities declared in the document itself and the named character
// entities of HTML are expanded by the parser, whose guard stops a document that expands to far
// more than its own size (the rest of such a text is left out and the feed counts as recovered).
//
// Texts are kept as received: summaries and contents are remote HTML that the views show without
// scripts or remote loads. Links, and the href and src references inside the markup of Atom text
// constructs, are resolved against xml:base and the feed's own address.

#include "foundation/RVError.h"
#include "kit/Date.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

struct RVFeedEntryData
{
    // guid or id, else the link, else a hash of title and date (see RVFeedParser::entryIdentifier).
    QString identifier;
    QString title;
    QString link;
    QString summary;
    QString content;
    QString author;
    std::optional<kit::Date> date;
};

struct RVFeedData
{
    // "RSS 0.91", "RSS 0.92", "RSS 2.0", "RSS 1.0", "Atom 0.3", "Atom 1.0" (the version the feed names;
    // "RSS" when it names none).
    QString format;
    QString title;
    QString link;
    QString subtitle;
    std::vector<RVFeedEntryData> entries;
    // The document had errors that were read over.
    bool recovered = false;
};

namespace RVFeedParser {

inline constexpr qsizetype kMaximumDocumentSize = 16 * 1024 * 1024;

// The feed of a document; nothing, with the error (RVInvalidDataError), for a document that is
// empty, too large or no feed at all.
std::optional<RVFeedData> parseFeed(const QByteArray &data, const QUrl &feedURL, const QString &httpCharset = QString(),
                                    RVError *error = nullptr);

// Dates of feeds: RFC 822 ("Mon, 2 Mar 2009 14:05:00 GMT", zone names, "Etc/GMT" forms, numeric
// offsets, two-digit years) and RFC 3339 / W3C-DTF ("2009-03-02T14:05:00Z", fractions, offsets,
// dates alone).
std::optional<kit::Date> dateFromRFC822(QStringView text);
std::optional<kit::Date> dateFromRFC3339(QStringView text);
// Either form.
std::optional<kit::Date> dateFromText(QStringView text);

// The identity of an entry without guid, id or link: "hash:" and the SHA-1 of title and date.
QString entryIdentifier(const QString &title, const std::optional<kit::Date> &date);

} // namespace RVFeedParser
