// A wave file dropped into the working directory is read by the sound player: whatever its bytes,
// reading ends without harm, and a wave it accepts is whole frames of a format the player knows.

#include "FuzzCheck.h"

#include "SoundFiles.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<SoundFiles::Wave> wave
        = SoundFiles::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!wave)
        return 0;
    FUZZ_CHECK(wave->sampleRate > 0 && wave->channels > 0);
    FUZZ_CHECK(wave->bytesPerFrame() > 0);
    FUZZ_CHECK(!wave->samples.isEmpty() && wave->samples.size() % wave->bytesPerFrame() == 0);
    // 24-bit samples come back widened to 32 bits: a third more than the file holds, at most.
    FUZZ_CHECK(wave->samples.size() <= qsizetype(size) / 3 * 4 + 4);
    FUZZ_CHECK(wave->durationMicroseconds() >= 0);
    return 0;
}
