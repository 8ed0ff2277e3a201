/*
 * Finds a wave file by bare name in an ordered list of folders and turns its bytes into samples an
 * audio output can take. The lookups give an empty string when nothing is readable; passed to
 * read(), it fails to open and yields nothing. read() checks the size and loads the whole file,
 * then parse() walks its chunks, checks the format and copies the samples into a Wave. No state is
 * kept between calls, so a file added later is found at the next lookup.
 */
#include "SoundFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>

namespace SoundFiles {

namespace {

// The program's own folders, in the order they are searched after the working directory.
QStringList programFolders()
{
    QStringList folders;
    // applicationDirPath() needs an application object; without one only the folder from the
    // environment can be listed.
    if (QCoreApplication::instance()) {
        const QString binDir = QCoreApplication::applicationDirPath();
        folders << binDir + QLatin1StringView("/sounds");
        // Cleaned of `..` parts, since removeDuplicates() in searchFolders() compares folders as
        // plain text.
        folders << QDir::cleanPath(binDir + QLatin1Char('/') + QString::fromUtf8(YAMMERLY_DATADIR_FROM_BINDIR));
    }
    const QString fromEnvironment = qEnvironmentVariable("YAMMERLY_SOUND_DIR");
    if (!fromEnvironment.isEmpty())
        folders << fromEnvironment;
    return folders;
}

QString firstReadable(const QStringList& folders, const QString& fileName)
{
    if (fileName.isEmpty())
        return QString();
    for (const QString& folder : folders) {
        // An absolute fileName ignores the folder and is tested as it stands.
        const QFileInfo info(QDir(folder), fileName);
        if (info.isFile() && info.isReadable())
            return info.absoluteFilePath();
    }
    return QString();
}

quint16 u16(const char* p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 u32(const char* p)
{
    return qFromLittleEndian<quint32>(p);
}

constexpr quint16 formatPcm = 1;
constexpr quint16 formatFloat = 3;
constexpr quint16 formatExtensible = 0xFFFE;
constexpr qint64 largestFile = 64 * 1024 * 1024; // far beyond any cue; refuses absurd files

} // namespace

QStringList searchFolders()
{
    QStringList folders{QDir::currentPath()};
    folders << programFolders();
    // Keeps the first of equal folders, so the search order is unchanged.
    folders.removeDuplicates();
    return folders;
}

QString locate(const QString& fileName)
{
    return firstReadable(searchFolders(), fileName);
}

QString defaultSound()
{
    return firstReadable(programFolders(), defaultName);
}

int Wave::bytesPerFrame() const
{
    const int width = sampleType == SampleType::UInt8 ? 1 : sampleType == SampleType::Int16 ? 2 : 4;
    return width * channels;
}

qint64 Wave::durationMicroseconds() const
{
    // A Wave left at its defaults has no channels and gives 0 here instead of dividing by zero.
    // Example: 176400 bytes of 16-bit stereo are 44100 frames, at 44100 Hz 1000000 microseconds.
    const qint64 frames = bytesPerFrame() > 0 ? samples.size() / bytesPerFrame() : 0;
    return sampleRate > 0 ? frames * 1000000 / sampleRate : 0;
}

std::optional<Wave> parse(const QByteArray& bytes)
{
    const char* base = bytes.constData();
    const qint64 size = bytes.size();
    if (size < 12 || bytes.left(4) != "RIFF" || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;

    bool haveFormat = false;
    quint16 format = 0, channels = 0, bits = 0;
    quint32 rate = 0;
    qint64 dataOffset = -1, dataSize = 0;

    qint64 pos = 12;
    while (pos + 8 <= size) {
        const QByteArray id = bytes.mid(pos, 4);
        // Held in 64 bits so that adding the largest 32-bit size to a position cannot overflow.
        const qint64 chunkSize = u32(base + pos + 4);
        const qint64 body = pos + 8;
        if (id == "fmt ") {
            if (chunkSize < 16 || body + 16 > size)
                return std::nullopt;
            format = u16(base + body);
            channels = u16(base + body + 2);
            rate = u32(base + body + 4);
            bits = u16(base + body + 14);
            if (format == formatExtensible) {
                if (chunkSize < 40 || body + 40 > size)
                    return std::nullopt;
                format = u16(base + body + 24); // first field of the sub-format GUID
            }
            haveFormat = true;
        } else if (id == "data") {
            dataOffset = body;
            // A truncated file keeps what it has; a size left open by a streaming writer means "to the end".
            dataSize = std::min(chunkSize, size - body);
            // When the samples come before the format, the walk goes on until the format is found.
            if (haveFormat)
                break;
        }
        // Chunks are padded to an even length: a 5-byte body at 20 puts the next header at 26.
        pos = body + chunkSize + (chunkSize & 1);
    }
    // At least one channel also keeps bytesPerFrame() above zero for the remainder taken below.
    if (!haveFormat || dataOffset < 0 || channels < 1 || channels > 8 || rate < 1000 || rate > 384000)
        return std::nullopt;

    Wave wave;
    wave.sampleRate = static_cast<int>(rate);
    wave.channels = channels;
    const QByteArray raw = bytes.mid(dataOffset, dataSize);
    if (format == formatPcm && bits == 8) {
        wave.sampleType = SampleType::UInt8;
        wave.samples = raw;
    } else if (format == formatPcm && bits == 16) {
        wave.sampleType = SampleType::Int16;
        wave.samples = raw;
    } else if (format == formatPcm && bits == 32) {
        wave.sampleType = SampleType::Int32;
        wave.samples = raw;
    } else if (format == formatFloat && bits == 32) {
        wave.sampleType = SampleType::Float;
        wave.samples = raw;
    } else if (format == formatPcm && bits == 24) {
        // Widened to 32 bit: the three bytes become the top three of a little-endian word.
        wave.sampleType = SampleType::Int32;
        const qint64 count = raw.size() / 3;
        wave.samples.resize(count * 4);
        char* out = wave.samples.data();
        for (qint64 i = 0; i < count; ++i) {
            // The zero goes lowest, so the value is scaled by 256 and keeps its sign: 01 02 03
            // becomes 00 01 02 03.
            out[4 * i] = 0;
            out[4 * i + 1] = raw[3 * i];
            out[4 * i + 2] = raw[3 * i + 1];
            out[4 * i + 3] = raw[3 * i + 2];
        }
    } else {
        return std::nullopt;
    }
    // Drops a partial last frame: 10 bytes of 16-bit stereo become 8.
    wave.samples.truncate(wave.samples.size() - wave.samples.size() % wave.bytesPerFrame());
    if (wave.samples.isEmpty())
        return std::nullopt;

    // Wave files are little-endian; an audio output takes native samples.
    if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian) {
        // Bytes are reversed within one sample, not within a frame, which would swap the channels
        // too.
        const int width = wave.bytesPerFrame() / wave.channels;
        char* p = wave.samples.data();
        for (qint64 i = 0; i + width <= wave.samples.size(); i += width)
            std::reverse(p + i, p + i + width);
    }
    return wave;
}

std::optional<Wave> read(const QString& path)
{
    QFile file(path);
    // The size is checked before readAll() so that a huge file is never loaded.
    if (!file.open(QIODevice::ReadOnly) || file.size() > largestFile)
        return std::nullopt;
    return parse(file.readAll());
}

} // namespace SoundFiles
