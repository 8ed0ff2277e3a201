// The transcript's text store on its own, driven as the view drives it: appends of any UTF-16
// (both kinds of line break, spaces, halves of surrogate pairs, control characters, runs long
// enough to be cut into pieces), maximums raised and lowered, clears. After every step the
// buffer agrees with a plain record of everything appended: its text the newest part of it,
// colours those of the same characters, blocks and lines where the rules put them, and nothing
// kept beyond the maximums.

#include "FuzzCheck.h"

#include "TranscriptBufferModel.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace {

// Characters the rules look at, chosen more often than chance would.
constexpr char16_t interesting[] = {u'a',   u' ',   u'\r', u'\n',  u'\t',  0x1B,      0x7F,   0x85,
                                    0xD83D, 0xDE00, u'\0', 0x2028, 0x00A0, u'\u00e9', 0xFFFD, u'_'};
// Past this much text appended the record and its checks cost more than they find.
constexpr qsizetype mostAppended = 100000;

QChar nextChar(FuzzedDataProvider& input)
{
    if (input.ConsumeBool())
        return QChar(interesting[input.ConsumeIntegralInRange<size_t>(0, std::size(interesting) - 1)]);
    return QChar(input.ConsumeIntegral<char16_t>());
}

void expectAgreement(const TranscriptBufferModel& model, const QString& wrong)
{
    if (!wrong.isEmpty())
        std::fprintf(stderr, "%s (kept %lld of %lld characters)\n", qPrintable(wrong),
                     static_cast<long long>(model.buffer.size()), static_cast<long long>(model.all().size()));
    FUZZ_CHECK(wrong.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    TranscriptBufferModel model;
    int steps = 0;
    while (input.remaining_bytes() > 0) {
        const QRgb colour = input.ConsumeBool() ? 0xffc0ffff : 0xff00ff00;
        switch (input.ConsumeIntegralInRange(0, 9)) {
        case 7:
            // Small ones often: with a few characters kept, the cut falls inside lines and pairs.
            model.setMaximumLength(input.ConsumeBool() ? input.ConsumeIntegralInRange<qsizetype>(0, 12)
                                                       : input.ConsumeIntegralInRange<qsizetype>(0, 10000));
            break;
        case 8: model.setMaximumBlockCount(input.ConsumeIntegralInRange(0, 40)); break;
        case 9: model.clear(); break;
        case 6: {
            // One character many times: a line long enough to be kept in pieces.
            const QString run(input.ConsumeIntegralInRange(0, 9000), nextChar(input));
            if (model.all().size() + run.size() <= mostAppended)
                model.append(run, colour);
            break;
        }
        default: {
            QString text;
            for (int n = input.ConsumeIntegralInRange(0, 16); n > 0 && input.remaining_bytes() > 0; --n)
                text.append(nextChar(input));
            if (model.all().size() + text.size() <= mostAppended)
                model.append(text, colour);
            break;
        }
        }
        // A long text is checked now and then, a short one after every step.
        if (model.buffer.size() <= 1024 || ++steps % 16 == 0)
            expectAgreement(model, model.check());
    }
    expectAgreement(model, model.check());
    expectAgreement(model, model.checkAgainstOneAppend());
    return 0;
}
