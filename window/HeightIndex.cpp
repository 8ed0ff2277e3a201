#include "HeightIndex.h"

#include <algorithm>

// m_tree[i] holds the sum of the heights of blocks (i - lowbit(i), i].

void HeightIndex::clear()
{
    std::vector<qint64>{0}.swap(m_tree);
    m_total = 0;
}

void HeightIndex::push(qint64 height)
{
    const int index = int(m_tree.size());
    const int covered = index - (index & -index);
    qint64 node = height;
    for (int k = index - 1; k > covered; k -= k & -k)
        node += m_tree[size_t(k)];
    m_tree.push_back(node);
    m_total += height;
}

void HeightIndex::add(int index, qint64 delta)
{
    const int n = size();
    for (int k = index + 1; k <= n; k += k & -k)
        m_tree[size_t(k)] += delta;
    m_total += delta;
}

qint64 HeightIndex::prefix(int index) const
{
    qint64 sum = 0;
    for (int k = std::min(index, size()); k > 0; k -= k & -k)
        sum += m_tree[size_t(k)];
    return sum;
}

qint64 HeightIndex::at(int index) const
{
    return prefix(index + 1) - prefix(index);
}

std::pair<int, qint64> HeightIndex::find(qint64 y) const
{
    const int n = size();
    if (n == 0)
        return {0, 0};
    y = std::max<qint64>(y, 0);
    int step = 1;
    while (step * 2 <= n)
        step *= 2;
    int count = 0; // blocks lying wholly above y
    qint64 rest = y;
    for (; step > 0; step /= 2) {
        const int next = count + step;
        if (next <= n && m_tree[size_t(next)] <= rest) {
            count = next;
            rest -= m_tree[size_t(next)];
        }
    }
    if (count >= n)
        return {n - 1, y - prefix(n - 1)};
    return {count, rest};
}

void HeightIndex::assign(const std::vector<qint64>& heights)
{
    std::vector<qint64> tree(heights.size() + 1);
    std::copy(heights.begin(), heights.end(), tree.begin() + 1);
    m_tree.swap(tree);
    build();
}

void HeightIndex::dropFront(int count)
{
    // In place, so that the storage is there for what comes next: back from the tree to the
    // heights themselves (build() in reverse), the first ones forgotten, and the tree built again.
    const size_t n = m_tree.size() - 1;
    for (size_t i = n; i >= 1; --i) {
        const size_t parent = i + (i & (~i + 1));
        if (parent <= n)
            m_tree[parent] -= m_tree[i];
    }
    m_tree.erase(m_tree.begin() + 1, m_tree.begin() + 1 + std::clamp(count, 0, int(n)));
    build();
}

void HeightIndex::shrinkToFit()
{
    m_tree.shrink_to_fit();
}

void HeightIndex::build()
{
    // m_tree[1..n] holds the heights; each node then adds itself to its parent, in order.
    const size_t n = m_tree.size() - 1;
    m_total = 0;
    for (size_t i = 1; i <= n; ++i)
        m_total += m_tree[i];
    for (size_t i = 1; i <= n; ++i) {
        const size_t parent = i + (i & (~i + 1));
        if (parent <= n)
            m_tree[parent] += m_tree[i];
    }
}
