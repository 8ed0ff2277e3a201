#include "FakeMapping.h"
#include "PortMapper.h"

#include <QSignalSpy>
#include <QTest>

namespace {

constexpr qint64 second = 1000;

} // namespace

class TestPortMapper : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // PCP first, then NAT-PMP, then UPnP; each asked only once the one before has failed.
    void fallsBackInOrder()
    {
        ScriptedMapper rig;
        QSignalSpy forwarded(rig.mapper.get(), &PortMapper::forwarded);
        rig.mapper->forward(1750);
        QCOMPARE(rig.p[0]->asked.size(), 1u);
        QCOMPARE(rig.p[0]->asked[0], std::make_pair(quint16(1750), PortMapper::maxLifetimeSeconds));
        QVERIFY(rig.p[1]->asked.empty());
        rig.p[0]->refuse();
        QCOMPARE(rig.p[1]->asked.size(), 1u);
        QVERIFY(rig.p[2]->asked.empty());
        rig.p[1]->refuse();
        QCOMPARE(rig.p[2]->asked.size(), 1u);
        rig.p[2]->grant(40001, 3600);
        QCOMPARE(forwarded.size(), 1);
        const auto port = forwarded[0][0].value<ForwardedPort>();
        QCOMPARE(port.externalPort, quint16(40001));
        QCOMPARE(port.protocol, QStringLiteral("UPnP"));

        // All three failing: nothing more is sent, and nothing is shown.
        ScriptedMapper none;
        QSignalSpy shown(none.mapper.get(), &PortMapper::forwarded);
        none.mapper->forward(1750);
        for (ScriptedProtocol* p : none.p)
            p->refuse();
        QVERIFY(!none.clock->wake());
        QVERIFY(shown.isEmpty());
        QVERIFY(!none.mapper->current());
    }

    // A router that grants after its protocol was given up on holds that mapping: it is shown
    // when nothing else is (the protocol asked since is stopped, and renewals go to the late
    // one), and removed when another already forwards the port.
    void lateGrantAfterGivingUp()
    {
        ScriptedMapper rig;
        QSignalSpy forwarded(rig.mapper.get(), &PortMapper::forwarded);
        rig.mapper->forward(1750);
        rig.p[0]->refuse();
        QCOMPARE(rig.p[1]->asked.size(), 1u);
        rig.p[0]->grant(1750, 600);
        QCOMPARE(forwarded.size(), 1);
        QCOMPARE(forwarded[0][0].value<ForwardedPort>().protocol, rig.p[0]->name());
        QCOMPARE(rig.p[1]->unmaps, 1);
        QCOMPARE(rig.p[0]->unmaps, 0);
        rig.p[1]->refuse(); // the stopped protocol's last word changes nothing
        QVERIFY(rig.p[2]->asked.empty());
        QCOMPARE(rig.clock->wake(), 300 * second);
        rig.clock->advanceTo(300 * second);
        QCOMPARE(rig.p[0]->asked.size(), 2u);
        QVERIFY(rig.p[1]->asked.size() == 1u && rig.p[2]->asked.empty());

        // Every protocol given up on, then the first grants.
        ScriptedMapper allFailed;
        QSignalSpy shown(allFailed.mapper.get(), &PortMapper::forwarded);
        allFailed.mapper->forward(1750);
        for (ScriptedProtocol* p : allFailed.p)
            p->refuse();
        allFailed.p[0]->grant(1750, 600);
        QCOMPARE(shown.size(), 1);
        QVERIFY(allFailed.mapper->current());

        // NAT-PMP already forwards the port when PCP grants late: PCP's is removed.
        ScriptedMapper taken;
        QSignalSpy takenShown(taken.mapper.get(), &PortMapper::forwarded);
        taken.mapper->forward(1750);
        taken.p[0]->refuse();
        taken.p[1]->grant(1750, 600);
        taken.p[0]->grant(1750, 600);
        QCOMPARE(taken.p[0]->unmaps, 1);
        QCOMPARE(taken.p[1]->unmaps, 0);
        QCOMPARE(takenShown.size(), 1);
        QCOMPARE(taken.mapper->current()->protocol, taken.p[1]->name());
    }

    // Renewed at half the lease, by the protocol that holds it; a lease longer than twenty
    // minutes is not trusted.
    void renewsAtHalfTheLease_data()
    {
        QTest::addColumn<uint>("granted");
        QTest::addColumn<qint64>("renewAt");
        QTest::newRow("ten minutes") << 600u << 300 * second;
        QTest::newRow("twenty minutes") << 1200u << 600 * second;
        QTest::newRow("an hour, trusted as twenty minutes") << 3600u << 600 * second;
        QTest::newRow("a day, trusted as twenty minutes") << 86400u << 600 * second;
        QTest::newRow("two minutes") << 120u << 60 * second;
    }

    void renewsAtHalfTheLease()
    {
        QFETCH(uint, granted);
        QFETCH(qint64, renewAt);
        ScriptedMapper rig;
        rig.mapper->forward(1750);
        rig.p[0]->refuse();
        rig.p[1]->grant(1750, granted);
        QCOMPARE(rig.clock->wake(), std::optional<qint64>(renewAt));
        rig.clock->advanceTo(renewAt - 1);
        QCOMPARE(rig.p[1]->asked.size(), 1u);
        rig.clock->advanceTo(renewAt);
        QCOMPARE(rig.p[1]->asked.size(), 2u);
        QCOMPARE(rig.p[1]->asked[1].first, quint16(1750));
        QCOMPARE(rig.p[2]->asked.size(), 0u);
        QCOMPARE(rig.p[0]->asked.size(), 1u);
        // Renewed: the next renewal is half a lease on from this one.
        rig.p[1]->grant(1750, granted);
        QCOMPARE(rig.clock->wake(), std::optional<qint64>(2 * renewAt));
    }

    // A failed renewal is tried again at half the time left; when the lease runs out the
    // box is cleared and the search starts again from the first protocol.
    void failedRenewalsUntilTheLeaseEnds()
    {
        ScriptedMapper rig;
        QSignalSpy cleared(rig.mapper.get(), &PortMapper::cleared);
        rig.mapper->forward(1750);
        rig.p[0]->grant(1750, 1200);
        qint64 expected = 600 * second;
        std::vector<qint64> retries;
        for (int i = 0; i < 40 && rig.clock->wake(); ++i) {
            const qint64 at = *rig.clock->wake();
            retries.push_back(at);
            rig.clock->advanceTo(at);
            if (at >= 1200 * second)
                break;
            rig.p[0]->refuse();
        }
        QCOMPARE(retries[0], expected);
        QCOMPARE(retries[1], 900 * second); // half of the 600 s left
        QCOMPARE(retries[2], 1050 * second);
        QCOMPARE(retries.back(), 1200 * second);
        for (std::size_t i = 1; i < retries.size(); ++i)
            QVERIFY(retries[i] > retries[i - 1]);
        QVERIFY2(retries.size() < 20, "retries stop once they would come closer than a second");
        QCOMPARE(cleared.size(), 1);
        QVERIFY(!rig.mapper->current());
        QCOMPARE(rig.p[0]->unmaps, 1); // it starts clean
        QCOMPARE(rig.p[0]->asked.size(), retries.size() + 1); // the search begins again with PCP
        rig.p[0]->grant(1750, 3600);
        QVERIFY(rig.mapper->current());
    }

    // Removal: the protocol holding the mapping is told, the box is cleared, the clock stops;
    // an answer that comes after is removed again at once.
    void release()
    {
        ScriptedMapper rig;
        QSignalSpy cleared(rig.mapper.get(), &PortMapper::cleared);
        rig.mapper->forward(1750);
        rig.p[0]->refuse();
        rig.p[1]->grant(1750, 3600);
        rig.mapper->release();
        QCOMPARE(rig.p[1]->unmaps, 1);
        QCOMPARE(rig.p[0]->unmaps, 0);
        QCOMPARE(cleared.size(), 1);
        QVERIFY(!rig.clock->wake());
        QVERIFY(!rig.mapper->isWanted());
        rig.mapper->release();
        QCOMPARE(rig.p[1]->unmaps, 1);
        QCOMPARE(cleared.size(), 1);

        // Released while PCP is still asked: PCP is told to remove what it may yet make.
        ScriptedMapper pending;
        QSignalSpy forwarded(pending.mapper.get(), &PortMapper::forwarded);
        pending.mapper->forward(1750);
        pending.mapper->release();
        QCOMPARE(pending.p[0]->unmaps, 1);
        pending.p[0]->grant(1750, 3600);
        QCOMPARE(pending.p[0]->unmaps, 2);
        QVERIFY(forwarded.isEmpty());
        pending.p[0]->refuse();
        QVERIFY(pending.p[1]->asked.empty());
    }

    // Another port to listen on: the old mapping goes before the new one is asked for.
    void anotherPort()
    {
        ScriptedMapper rig;
        rig.mapper->forward(1750);
        rig.p[0]->grant(1750, 3600);
        rig.mapper->forward(1750);
        QCOMPARE(rig.p[0]->asked.size(), 1u);
        rig.mapper->forward(4000);
        QCOMPARE(rig.p[0]->unmaps, 1);
        QCOMPARE(rig.p[0]->asked.back().first, quint16(4000));
    }
};

QTEST_GUILESS_MAIN(TestPortMapper)
#include "tst_portmapper.moc"
