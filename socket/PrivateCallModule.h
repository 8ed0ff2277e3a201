#pragma once

class PrivateCrypto;

// The private-call module: OpenSSL's part of a private call (OpenSslCrypto), in a shared library
// the program loads when a private call first needs it. Its one entry point gives the module's
// object, which lives as long as the program.
namespace PrivateCallModule {

constexpr char name[] = "privatecall";
constexpr char entry[] = "yammerly_private_crypto";
using Entry = PrivateCrypto* (*)();

} // namespace PrivateCallModule
