/*
 * Turns text announced by other machines into one bounded line fit to show, and composes a
 * listener's description from its fields.
 */
#include "Discovery.h"

namespace {

bool shownAsSpace(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format: // direction overrides, zero-width characters
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

} // namespace

QString FoundListener::text() const
{
    return QStringLiteral("%1 on %2, %3 port %4").arg(name, host, address).arg(port);
}

QString Discovery::plainText(const QString& text, int longest)
{
    // Only the start of a long text can be shown; the rest is not even looked at.
    const QString start = text.left(qsizetype(longest) * 4);
    QString plain;
    plain.reserve(start.size());
    for (qsizetype i = 0; i < start.size(); ++i) {
        const QChar c = start.at(i);
        // A valid pair is judged as one code point; a lone half lands in the else branch and
        // becomes a space.
        if (c.isHighSurrogate() && i + 1 < start.size() && start.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, start.at(i + 1));
            if (shownAsSpace(code)) {
                plain += QLatin1Char(' ');
            } else {
                plain += c;
                plain += start.at(i + 1);
            }
            ++i;
        } else {
            plain += shownAsSpace(c.unicode()) ? QChar(QLatin1Char(' ')) : c;
        }
    }
    // Must precede the length check: runs of replaced characters shrink to one space and those at
    // the ends vanish.
    plain = plain.simplified();
    if (plain.isEmpty())
        return QStringLiteral("?");
    if (plain.size() > longest || start.size() < text.size()) {
        // With longest 40, 45 characters become 39 plus the ellipsis. The minimum covers a long
        // text whose start shrank below that.
        qsizetype cut = std::min<qsizetype>(plain.size(), longest - 1);
        // Never leaves half a surrogate pair before the ellipsis.
        if (cut > 0 && plain.at(cut - 1).isHighSurrogate())
            --cut;
        plain = plain.left(cut) + QChar(0x2026);
    }
    return plain;
}
