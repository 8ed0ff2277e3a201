#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <optional>

// Where the program's wave files are found, and reading them.
namespace SoundFiles {

// Played in place of a sound whose file cannot be found.
inline constexpr QLatin1StringView defaultName("default.wav");

// The folders a bare file name is looked up in, in order: the working directory, the sounds
// folder beside the program (the build tree), the installed data folder, and $YAMMERLY_SOUND_DIR.
QStringList searchFolders();

// The first readable file of this name in those folders, or an empty string.
QString locate(const QString& fileName);

// default.wav from the program's own folders (never the working directory), or an empty string.
QString defaultSound();

enum class SampleType { UInt8, Int16, Int32, Float };

// A decoded wave file: interleaved samples as stored, ready for an audio output.
struct Wave {
    int sampleRate = 0;
    int channels = 0;
    SampleType sampleType = SampleType::Int16;
    QByteArray samples; // whole frames only

    int bytesPerFrame() const;
    qint64 durationMicroseconds() const;
};

// Reads a RIFF WAVE file of integer PCM (8, 16, 24 or 32 bit) or 32-bit float samples. 24-bit
// samples come back widened to 32 bit. Nothing for a missing, unreadable or malformed file.
std::optional<Wave> read(const QString& path);
std::optional<Wave> parse(const QByteArray& bytes);

} // namespace SoundFiles
