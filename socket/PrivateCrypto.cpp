/*
 * Shares one unowned PrivateCrypto across threads through an atomic pointer.
 */
#include "PrivateCrypto.h"

#include <atomic>

namespace {

std::atomic<PrivateCrypto*> provided{nullptr};

} // namespace

PrivateCrypto* PrivateCrypto::current()
{
    return provided.load();
}

void PrivateCrypto::provide(PrivateCrypto* crypto)
{
    PrivateCrypto* none = nullptr;
    // Swaps only while null, so later calls change nothing.
    provided.compare_exchange_strong(none, crypto);
}
