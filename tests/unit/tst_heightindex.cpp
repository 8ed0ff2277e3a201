// The transcript's index of block heights against plain sums: after building it either way,
// changing heights, dropping blocks from the front and growing again, every prefix, height and
// lookup is what adding up the heights one by one gives.

#include "HeightIndex.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

qint64 sumBefore(const std::vector<qint64>& heights, int index)
{
    const auto end = heights.begin() + std::clamp<qsizetype>(index, 0, qsizetype(heights.size()));
    return std::accumulate(heights.begin(), end, qint64(0));
}

// The block holding y: the first whose end lies past y; past the end, the last block.
std::pair<int, qint64> plainFind(const std::vector<qint64>& heights, qint64 y)
{
    if (heights.empty())
        return {0, 0};
    y = std::max<qint64>(y, 0);
    qint64 top = 0;
    for (size_t b = 0; b < heights.size(); ++b) {
        if (top + heights[b] > y)
            return {int(b), y - top};
        top += heights[b];
    }
    const int last = int(heights.size()) - 1;
    return {last, y - sumBefore(heights, last)};
}

// Every query the view makes, over every block and every height up to a little past the end.
QString compare(const HeightIndex& index, const std::vector<qint64>& heights)
{
    const int n = int(heights.size());
    if (index.size() != n)
        return QStringLiteral("size %1, not %2").arg(index.size()).arg(n);
    if (index.total() != sumBefore(heights, n))
        return QStringLiteral("total %1, not %2").arg(index.total()).arg(sumBefore(heights, n));
    for (int i = 0; i <= n + 1; ++i) {
        if (index.prefix(i) != sumBefore(heights, i))
            return QStringLiteral("prefix(%1) is %2, not %3").arg(i).arg(index.prefix(i)).arg(sumBefore(heights, i));
        if (i < n && index.at(i) != heights[size_t(i)])
            return QStringLiteral("at(%1) is %2, not %3").arg(i).arg(index.at(i)).arg(heights[size_t(i)]);
    }
    for (qint64 y = -2; y <= index.total() + 2; ++y) {
        if (index.find(y) != plainFind(heights, y)) {
            const auto [block, offset] = index.find(y);
            const auto [plainBlock, plainOffset] = plainFind(heights, y);
            return QStringLiteral("find(%1) is (%2, %3), not (%4, %5)")
                .arg(y)
                .arg(block)
                .arg(offset)
                .arg(plainBlock)
                .arg(plainOffset);
        }
    }
    return QString();
}

} // namespace

class TestHeightIndex : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void agreesWithPlainSums_data();
    void agreesWithPlainSums();
};

void TestHeightIndex::agreesWithPlainSums_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("assigned"); // built by assign() rather than block by block
    // Sizes around powers of two, where the tree's nodes change shape.
    for (const int n : {0, 1, 2, 3, 7, 8, 9, 16, 17, 31, 64, 100}) {
        QTest::addRow("%d pushed", n) << n << false;
        QTest::addRow("%d assigned", n) << n << true;
    }
}

void TestHeightIndex::agreesWithPlainSums()
{
    QFETCH(int, blocks);
    QFETCH(bool, assigned);
    QRandomGenerator random(quint32(blocks * 2 + int(assigned)));
    // Heights of 0 too: the empty last line takes no room, and find() must pass over it.
    const auto height = [&random] { return qint64(random.bounded(4)); };

    HeightIndex index;
    std::vector<qint64> heights;
    for (int b = 0; b < blocks; ++b)
        heights.push_back(height());
    if (assigned) {
        index.push(5); // what assign() replaces
        index.assign(heights);
    } else {
        for (const qint64 h : heights)
            index.push(h);
    }
    QString wrong = compare(index, heights);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("built: ") + wrong));

    for (int round = 0; round < 3 && blocks > 0; ++round) {
        // Heights corrected once blocks are laid out.
        for (int k = 0; k < blocks; ++k) {
            const int b = random.bounded(int(heights.size()));
            const qint64 delta = height() - heights[size_t(b)];
            index.add(b, delta);
            heights[size_t(b)] += delta;
        }
        wrong = compare(index, heights);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("changed: ") + wrong));

        // The oldest blocks trimmed away, then new ones appended, as a flood does.
        const int drop = std::min(int(heights.size()), random.bounded(int(heights.size()) + 1));
        index.dropFront(drop);
        heights.erase(heights.begin(), heights.begin() + drop);
        wrong = compare(index, heights);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("dropped %1: ").arg(drop) + wrong));
        while (int(heights.size()) < blocks) {
            heights.push_back(height());
            index.push(heights.back());
        }
        index.shrinkToFit();
        wrong = compare(index, heights);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("grown again: ") + wrong));
    }

    // Dropping more than there is leaves nothing; clear() too, and both take new blocks.
    index.dropFront(blocks + 3);
    QVERIFY2(compare(index, {}).isEmpty(), qPrintable(compare(index, {})));
    index.push(2);
    index.push(0);
    index.push(3);
    QVERIFY2(compare(index, {2, 0, 3}).isEmpty(), qPrintable(compare(index, {2, 0, 3})));
    index.clear();
    QVERIFY2(compare(index, {}).isEmpty(), qPrintable(compare(index, {})));
    index.push(1);
    QVERIFY2(compare(index, {1}).isEmpty(), qPrintable(compare(index, {1})));
}

QTEST_APPLESS_MAIN(TestHeightIndex)
#include "tst_heightindex.moc"
