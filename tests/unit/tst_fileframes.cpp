/*
 * Checks the functions behind a file transfer: making an offered name fit for saving, finding a
 * free name beside taken ones, writing sizes for people, and packing and reading frames. The name
 * and size checks run from tables, where a data slot fills the rows that its test slot fetches one
 * at a time. The frame test passes values through a writer and its reader, then spoils the bytes
 * and expects an empty result.
 */
#include "FileFrames.h"

#include <QSet>
#include <QtTest>

using namespace FileFrames;

class FileFramesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void safeNames_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("saved");
        QTest::newRow("plain") << QStringLiteral("holiday.jpg") << QStringLiteral("holiday.jpg");
        QTest::newRow("climbs out") << QStringLiteral("../../.config/autostart/evil.desktop")
                                    << QStringLiteral("evil.desktop");
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QStringLiteral("passwd");
        // Backslashes part folders just as slashes do, so all but the last part goes.
        QTest::newRow("windows folders") << QStringLiteral("C:\\Users\\x\\..\\report.doc")
                                         << QStringLiteral("report.doc");
        QTest::newRow("only dots") << QStringLiteral("..") << QStringLiteral("file");
        QTest::newRow("ends in a slash") << QStringLiteral("folder/") << QStringLiteral("file");
        QTest::newRow("leading dot") << QStringLiteral(".bashrc") << QStringLiteral("bashrc");
        QTest::newRow("leading dots and spaces") << QStringLiteral(" . ..profile") << QStringLiteral("profile");
        QTest::newRow("trailing dots") << QStringLiteral("name.txt. . ") << QStringLiteral("name.txt");
        // ESC is dropped but the printable [31m after it stays: characters go one by one, not
        // whole escape sequences.
        QTest::newRow("control characters") << QStringLiteral("bad\x01\x1b[31mna\nme\x7f.txt")
                                            << QStringLiteral("bad[31mname.txt");
        // A right-to-left override would show "holidayexe.jpg" for an .exe.
        QTest::newRow("bidi override") << QStringLiteral(u"holiday\u202Egpj.exe") << QStringLiteral("holidaygpj.exe");
        QTest::newRow("emoji kept") << QStringLiteral(u"\U0001F600 party.png") << QStringLiteral(u"\U0001F600 party.png");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("x") << QStringLiteral("x");
        QTest::newRow("empty") << QString() << QStringLiteral("file");
        // A long name cut to 200 bytes where a space or dot falls loses it too.
        QTest::newRow("cut at a space") << QString(198, u'a') + QStringLiteral("  ") + QString(10, u'b')
                                        << QString(198, u'a');
        // The limit of 200 bytes less 4 for .jpg leaves 196 for the stem: 195 letters and the
        // space. The space now ends the stem and goes, so 199 bytes remain.
        QTest::newRow("cut at a space before the extension")
            << QString(195, u'a') + QStringLiteral(" ") + QString(20, u'x') + QStringLiteral(".jpg")
            << QString(195, u'a') + QStringLiteral(".jpg");
        QTest::newRow("cut at a dot before the extension")
            << QString(195, u'a') + QStringLiteral(".") + QString(20, u'c') + QStringLiteral(".jpg")
            << QString(195, u'a') + QStringLiteral(".jpg");
    }

    void safeNames()
    {
        QFETCH(QString, offered);
        QFETCH(QString, saved);
        QCOMPARE(safeFileName(offered), saved);
    }

    void longNameIsCutAndKeepsItsExtension()
    {
        // Each é takes two bytes in UTF-8, so a cut at 200 characters would still leave nearly 400
        // bytes and fail the next check.
        const QString name = safeFileName(QString(300, u'\u00E9') + QStringLiteral(".jpg"));
        QVERIFY(name.toUtf8().size() <= 200);
        QVERIFY(name.endsWith(QStringLiteral(".jpg")));
        QVERIFY(name.startsWith(u'\u00E9'));
    }

    void clashGetsANumber()
    {
        // The plain name and number 1 are both taken, so the search has to go on to 2.
        QSet<QString> taken{QStringLiteral("holiday.jpg"), QStringLiteral("holiday (1).jpg"),
                            QStringLiteral("README")};
        const auto isTaken = [&](const QString& name) { return taken.contains(name); };
        QCOMPARE(freeFileName(QStringLiteral("holiday.jpg"), isTaken), QStringLiteral("holiday (2).jpg"));
        QCOMPARE(freeFileName(QStringLiteral("README"), isTaken), QStringLiteral("README (1)"));
        QCOMPARE(freeFileName(QStringLiteral("new.txt"), isTaken), QStringLiteral("new.txt"));
    }

    void sizes_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << quint64(1) << QStringLiteral("1 byte");
        QTest::newRow("bytes") << quint64(640) << QStringLiteral("640 bytes");
        QTest::newRow("example") << quint64(3'200'000) << QStringLiteral("3.2 MB");
        QTest::newRow("tens") << quint64(45'600'000) << QStringLiteral("46 MB");
        // 999990 / 1000 is 999.99, which would round to 1000 in the smaller unit, so the text
        // moves up to the next one.
        QTest::newRow("rounds up a unit") << quint64(999'990) << QStringLiteral("1.0 MB");
        // Units are powers of 1000, so 4294967296 bytes read as 4.3 GB. The quint64 comes first to
        // have the product worked out in 64 bits; it would overflow an int.
        QTest::newRow("4 GiB") << quint64(4) * 1024 * 1024 * 1024 << QStringLiteral("4.3 GB");
    }

    void sizes()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(sizeText(bytes), text);
    }

    void framesReadBackAndBrokenOnesAreRefused()
    {
        // 5 GiB does not fit in 32 bits, so a size cut to that width would come back different.
        const Offer o{7, quint64(5) * 1024 * 1024 * 1024, QByteArray(hashSize, 'h'), QStringLiteral(u"f\u00F6to.jpg")};
        const std::optional<Offer> back = readOffer(offer(o));
        QVERIFY(back);
        QCOMPARE(back->id, 7u);
        QCOMPARE(back->size, o.size);
        QCOMPARE(back->sha256, o.sha256);
        QCOMPARE(back->name, o.name);
        QCOMPARE(readAccept(accept({7, 12345}))->offset, quint64(12345));
        QCOMPARE(readNotice(notice(Type::Decline, {9, QStringLiteral("no")}))->reason, QStringLiteral("no"));
        const QByteArray data(chunkSize, 'd');
        QCOMPARE(readChunk(chunk(3, data))->data, QByteArrayView(data));

        // The id takes 4 bytes and the size 8, so this keeps the fields before the name and
        // nothing of the name.
        QVERIFY(!readOffer(offer(o).left(4 + 8 + hashSize))); // no name
        QVERIFY(!readOffer(offer(o).left(20)));
        // The last letter is two bytes in UTF-8. Reading the whole frame first shows that the
        // refusal below comes from the lost byte and not from the other values.
        const QByteArray endsInACharacter = offer({1, 2, o.sha256, QStringLiteral(u"f\u00F6")});
        QVERIFY(readOffer(endsInACharacter));
        QVERIFY(!readOffer(endsInACharacter.chopped(1))); // cut inside a character
        QVERIFY(!readOffer(offer(o) + QByteArray(maxNameBytes, 'n')));
        QVERIFY(!readAccept(accept({1, 2}) + 'x'));
        QVERIFY(!readNotice(QByteArray("abc")));
        // data already holds chunkSize bytes, the most a chunk may carry, so one more is refused.
        QVERIFY(!readChunk(chunk(3, data + 'x')));
        QVERIFY(!readChunk(chunk(3, {})));
        // Our own long reason is cut between characters and still reads.
        QVERIFY(readNotice(notice(Type::Cancel, {1, QString(2000, u'\u00E9')})));
    }
};

QTEST_GUILESS_MAIN(FileFramesTest)
#include "tst_fileframes.moc"
