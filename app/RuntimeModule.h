#pragma once

#include <QFunctionPointer>
#include <QString>
#include <QStringList>

// A part of the program kept in a shared library of its own and loaded only when it is first
// needed, so that starting the program does not load what it depends on (the sound library, the
// TLS library). Each module has one entry point, a C function that makes its object; the module
// and the program are built together, so the object's C++ interface is shared as is.
//
// Modules are looked for beside the program as it is installed (the private library folder,
// reached from the program's own folder), then in the "modules" folder beside it, where the build
// tree keeps them; a program elsewhere (a test's helper) names its folder with setSearchPath().
namespace RuntimeModule {

// The module's entry point, or null with a reason in `failure`. The library stays loaded for the
// rest of the run.
QFunctionPointer entryPoint(const QString& module, const char* symbol, QString* failure);

// The folders looked in, first to last.
QStringList searchPath();
void setSearchPath(const QStringList& folders);

} // namespace RuntimeModule
