/*
 * Turns call link text into a host, a port and a private flag, and writes those back as text.
 * parse() peels the text from the outside in: scheme, query, closing slash, then host and port,
 * and each step relies on what the earlier ones removed or refused. The first failed check ends it
 * through refuse(), so a caller gets either a fully checked link or one reason. toString() writes
 * the same form, with the scheme in lower case and no closing slash.
 */
#include "CallLink.h"

#include <QRegularExpression>

#include <arpa/inet.h>

namespace {

const QLatin1StringView scheme("yammerly://");
// Longer than any host name (253) with a port and ?private: anything past it is no link of ours.
constexpr qsizetype longestLink = 300;

std::optional<CallLink> refuse(QString* why, const QString& reason)
{
    // The reason is optional, and a successful parse leaves the caller's string untouched.
    if (why)
        *why = reason;
    return std::nullopt;
}

bool isHostName(const QString& host)
{
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    if (host.size() > 253)
        return false;
    // One closing dot, as in "example.org.", is allowed. A second leaves an empty label, which the
    // pattern refuses, so at(0) below has a character to read.
    const QStringList labels = host.endsWith(QLatin1Char('.')) ? host.chopped(1).split(QLatin1Char('.'))
                                                               : host.split(QLatin1Char('.'));
    for (const QString& part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    // A last label that begins with a digit ("1", "0x7f") makes resolvers read the whole as an
    // IPv4 address in some old form; no top-level domain begins with one.
    return !labels.isEmpty() && labels.last().at(0).isLetter();
}

// Four decimal numbers up to 255, the only form of an IPv4 address a link takes ("1" or "0x7f.1"
// would reach an address nobody meant).
bool isIpv4(const QString& host)
{
    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    if (!dotted.match(host).hasMatch())
        return false;
    for (const QString& part : host.split(QLatin1Char('.'))) {
        if (part.toUInt() > 255)
            return false;
    }
    return true;
}

bool isIpv6(const QString& host)
{
    unsigned char address[16];
    // Only the verdict counts; the parsed bytes are dropped. 45 characters is the longest text
    // form of an IPv6 address.
    return !host.isEmpty() && host.size() <= 45 && ::inet_pton(AF_INET6, host.toLatin1().constData(), address) == 1;
}

} // namespace

bool CallLink::looksLikeLink(const QString& text)
{
    // Tests the beginning only, so parse() may still refuse the text.
    return text.trimmed().startsWith(scheme, Qt::CaseInsensitive);
}

std::optional<CallLink> CallLink::parse(const QString& input, QString* why)
{
    const QString text = input.trimmed();
    if (!text.startsWith(scheme, Qt::CaseInsensitive))
        return refuse(why, QStringLiteral("This is not a call link: a call link begins with yammerly://"));
    if (text.size() > longestLink)
        return refuse(why, QStringLiteral("This call link is too long to be one."));
    QString rest = text.mid(scheme.size());

    CallLink link;
    // The query goes before the slash, so "host:5000/?private" is taken, while
    // "host:5000?private/" and a bare "?" are refused.
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        const QString query = rest.mid(question + 1);
        if (query != QLatin1StringView("private")) {
            return refuse(why, QStringLiteral("This call link holds more than a computer and a port: only "
                                              "?private may follow them."));
        }
        link.privateCall = true;
        rest.truncate(question);
    }
    // A slash closing the address is what browsers and chat programs add; nothing may follow it.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    // Must run before the patterns below: their "$" would also match ahead of a final line break.
    for (const QChar c : rest) {
        if (c == QLatin1Char('/') || c == QLatin1Char('@') || c == QLatin1Char('#') || c == QLatin1Char('%') ||
            c.isSpace() || c.category() == QChar::Other_Control) {
            return refuse(why, QStringLiteral("This call link holds more than a computer and a port: only "
                                              "?private may follow them."));
        }
    }
    if (rest.isEmpty() || rest.startsWith(QLatin1Char(':')))
        return refuse(why, QStringLiteral("This call link names no computer to call."));

    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        // "[]:5000" gives an empty address, which isIpv6() refuses.
        if (close < 0 || !isIpv6(rest.mid(1, close - 1)))
            return refuse(why, QStringLiteral("This call link's computer is not an address or a host name."));
        link.host = rest.mid(1, close - 1);
        rest = rest.mid(close + 1);
        if (!rest.startsWith(QLatin1Char(':')))
            return refuse(why, QStringLiteral("This call link has no port: it ends in a colon and a number."));
        portText = rest.mid(1);
    } else {
        // An IPv6 address without brackets, as in "::1:5000", splits into "::1" and "5000", and
        // its host then fails both checks below.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return refuse(why, QStringLiteral("This call link has no port: it ends in a colon and a number."));
        link.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (!isIpv4(link.host) && !isHostName(link.host))
            return refuse(why, QStringLiteral("This call link's computer is not an address or a host name."));
    }

    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // toUInt() gives 0 for text it can't read. Five digits reach 99999 at most, so the range check
    // is still needed; "00080" passes as 80.
    const uint port = portText.toUInt();
    if (!digits.match(portText).hasMatch() || port < 1 || port > 65535)
        return refuse(why, QStringLiteral("This call link's port must be a number from 1 to 65535."));
    link.port = quint16(port);
    return link;
}

QString CallLink::toString() const
{
    const bool ipv6 = host.contains(QLatin1Char(':'));
    return scheme + (ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') +
           QString::number(port) + (privateCall ? QStringLiteral("?private") : QString());
}
