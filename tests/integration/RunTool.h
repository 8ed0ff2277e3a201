#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a tool of the machine (cmake, cpack, dpkg-deb, a validator) to its end, in this process's
// environment less any DESTDIR (which would send installed files elsewhere). False, with the
// tool's name or what it said in `failure`, if it is missing, fails or outlasts the timeout.
bool runTool(const QString& program, const QStringList& arguments, QString* failure, QByteArray* output = nullptr,
             int timeoutMs = 240000);
