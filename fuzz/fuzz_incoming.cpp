// The receiving side of a real window (offscreen, with the fake socket and fake sound, shell and
// boxes) fed a random byte stream cut into random pieces, some of them arriving while a note's box
// is open. Whatever arrives: nothing crashes, the transcript only ever grows at its end, and the
// shell is only ever asked to open http and https addresses, at most one a second: each input
// comes a second after the one before on the window's link clock, so every input's links are
// checked, and within one input the clock stands still.

#include "FuzzCheck.h"

#include "FakeSocket.h"
#include "TestWindow.h"

#include "IncomingMessages.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct Fixture {
    Fixture()
    {
        auto fake = std::make_unique<FakeSocket>();
        socket = fake.get();
        w = std::make_unique<TestWindow>(std::move(fake));
        w->window->incoming().setClock([this] { return nowMs; });
        w->window->show();
        w->window->tabs()->setCurrentIndex(1);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<TestWindow> w;
    FakeSocket* socket = nullptr;
    qint64 nowMs = 0;
};

Fixture* fixture = nullptr;

bool isWebAddress(const QString& address)
{
    const QString lower = address.left(8).toLower();
    return lower.startsWith(QLatin1StringView("http://")) || lower.startsWith(QLatin1StringView("https://"));
}

// The transcript's text so far, which every later text must begin with.
class GrowthCheck {
public:
    explicit GrowthCheck(const TranscriptView* view)
        : m_view(view)
    {
    }
    void check()
    {
        const QString now = m_view->Text();
        FUZZ_CHECK(now.size() >= m_before.size());
        FUZZ_CHECK(now.startsWith(m_before));
        m_before = now;
    }

private:
    const TranscriptView* m_view;
    QString m_before;
};

} // namespace

// The application and the window live as long as the process and are never torn down: libFuzzer
// ends with exit(), and Qt taken apart by static destructors in whatever order leaves its own font
// caches behind as leaks.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_incoming";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    Q_UNUSED(app)
    fixture = new Fixture;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TestWindow& w = *fixture->w;
    FakeSocket& socket = *fixture->socket;
    FuzzedDataProvider input(data, size);

    // A fresh conversation with the switches as the input says, a second after the last one.
    fixture->nowMs += 1000;
    w.window->transcript()->setText(QString());
    socket.received.clear();
    socket.state = SocketControl::sckConnected;
    socket.readLimit = input.ConsumeIntegralInRange<qsizetype>(1, 65536);
    w.find<QCheckBox>("Check1")->setCheckState(input.ConsumeBool() ? Qt::Checked : Qt::Unchecked);
    w.find<QRadioButton>(input.ConsumeBool() ? "Option1" : "Option2")->setChecked(true);
    w.shell->requests.clear();
    w.boxes->boxes.clear();
    w.sound->played.clear();

    std::vector<QByteArray> pieces;
    while (input.remaining_bytes() > 0) {
        const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 512);
        const std::string piece = input.ConsumeBytesAsString(length);
        pieces.emplace_back(piece.data(), qsizetype(piece.size()));
    }

    GrowthCheck growth(w.window->transcript());
    std::size_t next = 0;
    // While a note's box is open, the next piece may arrive; it waits for the box to close.
    w.boxes->onShow = [&] {
        if (next < pieces.size() && pieces[next].size() % 2 == 0)
            socket.deliver(pieces[next++]);
    };
    while (next < pieces.size()) {
        socket.deliver(pieces[next++]);
        QCoreApplication::processEvents();
        growth.check();
    }
    // Everything still buffered or held is taken.
    for (int round = 0; round < 64 && (!socket.received.isEmpty() || round < 2); ++round) {
        QCoreApplication::processEvents();
        growth.check();
    }
    w.boxes->onShow = nullptr;

    for (const FakeShelldoc::Request& request : std::as_const(w.shell->requests))
        FUZZ_CHECK(isWebAddress(request.file));
    FUZZ_CHECK(w.shell->requests.size() <= 1);
    if (w.find<QCheckBox>("Check1")->checkState() != Qt::Checked)
        FUZZ_CHECK(w.shell->requests.isEmpty());
    if (!w.find<QRadioButton>("Option1")->isChecked())
        FUZZ_CHECK(w.sound->played.isEmpty());
    return 0;
}
