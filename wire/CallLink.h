#pragma once

#include <QString>

#include <optional>

// A call link, as one friend hands it to the other: yammerly://HOST:PORT, with ?private for a
// private call. HOST is an IPv4 address, an IPv6 address in brackets or a host name; PORT runs
// from 1 to 65535. Nothing else may stand in a link, so that opening one can do no more than fill
// the address, the port and the private box.
struct CallLink {
    QString host;
    quint16 port = 0;
    bool privateCall = false;

    // The link, or nothing with the reason, a sentence a person reads, in `why`.
    static std::optional<CallLink> parse(const QString& text, QString* why = nullptr);
    // Whether the text is meant as a call link (its scheme is ours), well-formed or not.
    static bool looksLikeLink(const QString& text);
    QString toString() const;
};
