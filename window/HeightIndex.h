#pragma once

#include <QtGlobal>

#include <utility>
#include <vector>

// Prefix sums of the transcript's block heights, in pixels: a Fenwick tree, so finding the block
// at a given height and the height above a block take O(log n).
class HeightIndex {
public:
    int size() const { return int(m_tree.size()) - 1; }
    qint64 total() const { return m_total; }
    void clear();
    void push(qint64 height);
    void add(int index, qint64 delta);
    qint64 at(int index) const;
    // Sum of the heights of the blocks before index.
    qint64 prefix(int index) const;
    // The block holding y and how far into it y lies; y past the end gives the last block.
    std::pair<int, qint64> find(qint64 y) const;
    void assign(const std::vector<qint64>& heights);
    // Forgets the first count blocks; the others move up by count.
    void dropFront(int count);
    void shrinkToFit();

private:
    void build();

    std::vector<qint64> m_tree{0};
    qint64 m_total = 0;
};
