#pragma once

// Files inside a private call. Both ends say in the TLS handshake that they take files: the
// caller offers the application protocol `filesProtocol` (ALPN) and a listener that takes files
// picks it. An older copy picks nothing, or offers nothing, and then no file frame is ever sent:
// to it such a frame would break the call. A classic call never gets this far.
//
// Frames (see PrivateCall.h for the framing), all numbers big-endian:
//   'O' offer    sender -> receiver  id u32, size u64, SHA-256 (32 bytes), name (UTF-8, at most maxNameBytes)
//   'A' accept   receiver -> sender  id u32, offset u64: send from there (the bytes before it are kept)
//   'D' decline  receiver -> sender  id u32, reason (UTF-8)
//   'F' chunk    sender -> receiver  id u32, at most chunkSize bytes of the file, in order
//   'X' cancel   either way          id u32, reason (UTF-8): the transfer ends
//   'S' saved    receiver -> sender  id u32: the whole file arrived and its hash matched
// One file at a time travels each way; the sender offers the next once the last is settled.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace FileFrames {

inline constexpr char filesProtocol[] = "yammerly-files/1";
inline constexpr qsizetype chunkSize = 64 * 1024;
inline constexpr qsizetype maxNameBytes = 1024;
inline constexpr qsizetype maxReasonBytes = 1024;
inline constexpr qsizetype hashSize = 32;

enum class Type : char { Offer = 'O', Accept = 'A', Decline = 'D', Chunk = 'F', Cancel = 'X', Saved = 'S' };
bool isFileFrame(char type);

struct Offer {
    quint32 id = 0;
    quint64 size = 0;
    QByteArray sha256;
    QString name;
};
struct Accept {
    quint32 id = 0;
    quint64 offset = 0;
};
// Decline, Cancel and Saved: an id and a reason (empty for Saved).
struct Notice {
    quint32 id = 0;
    QString reason;
};
struct Chunk {
    quint32 id = 0;
    QByteArrayView data; // into the frame's payload
};

QByteArray offer(const Offer& offer);
QByteArray accept(const Accept& accept);
QByteArray notice(Type type, const Notice& notice);
QByteArray chunk(quint32 id, QByteArrayView data);

// Each reader answers nothing for a payload that breaks the format.
std::optional<Offer> readOffer(QByteArrayView payload);
std::optional<Accept> readAccept(QByteArrayView payload);
std::optional<Notice> readNotice(QByteArrayView payload);
std::optional<Chunk> readChunk(QByteArrayView payload);

// The name a received file is saved under: the offered name's last part (after any '/' or '\'),
// without control or format characters, leading dots and spaces, or trailing dots and spaces, at
// most 200 UTF-8 bytes with its extension kept; "file" when nothing is left.
QString safeFileName(const QString& offered);
// The first of "name.ext", "name (1).ext", "name (2).ext", ... that `taken` says is free.
QString freeFileName(const QString& name, const std::function<bool(const QString&)>& taken);
// "3.2 MB", "640 bytes": decimal units, one decimal below ten.
QString sizeText(quint64 bytes);

} // namespace FileFrames
