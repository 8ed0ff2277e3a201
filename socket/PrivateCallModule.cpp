/*
 * Exports the shared OpenSslCrypto under the unmangled name PrivateCallModule::entry holds.
 */
#include "PrivateCallModule.h"

#include "OpenSslCrypto.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT PrivateCrypto* yammerly_private_crypto()
{
    return &OpenSslCrypto::instance();
}
