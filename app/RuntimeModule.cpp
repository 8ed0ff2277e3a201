/*
 * Finds a module's library file in the folders of searchPath(), loads it and looks up its entry
 * point. The first folder that has the file decides: if that library fails to load or lacks the
 * symbol, later folders are not tried. A list given to setSearchPath() replaces the built-in
 * folders, and an empty one brings them back.
 */
#include "RuntimeModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

QStringList& overriddenPath()
{
    static QStringList folders;
    return folders;
}

} // namespace

namespace RuntimeModule {

QStringList searchPath()
{
    if (!overriddenPath().isEmpty())
        return overriddenPath();
    // Needs the application object to exist; an overriding path does not.
    const QString binDir = QCoreApplication::applicationDirPath();
    // cleanPath() folds the steps upward: "/usr/bin/../lib" becomes "/usr/lib".
    return {QDir::cleanPath(binDir + QLatin1Char('/') + QString::fromUtf8(YAMMERLY_MODULEDIR_FROM_BINDIR)),
            QDir::cleanPath(binDir + QStringLiteral("/modules"))};
}

void setSearchPath(const QStringList& folders)
{
    overriddenPath() = folders;
}

QFunctionPointer entryPoint(const QString& module, const char* symbol, QString* failure)
{
    const QString fileName = QStringLiteral("libyammerly_%1.so").arg(module);
    for (const QString& folder : searchPath()) {
        const QString path = QDir(folder).filePath(fileName);
        if (!QFileInfo::exists(path))
            continue;
        // Never unloaded, though the QLibrary goes: objects the module made may live until the
        // program ends.
        QLibrary library(path);
        // Has to come before resolve(), which loads the library.
        library.setLoadHints(QLibrary::PreventUnloadHint);
        if (QFunctionPointer entry = library.resolve(symbol))
            return entry;
        if (failure) {
            // A library that loaded but lacks the symbol is not this program's module.
            *failure = library.isLoaded()
                           ? QStringLiteral("%1 has no entry point %2").arg(path, QString::fromLatin1(symbol))
                           : library.errorString();
        }
        return nullptr;
    }
    if (failure)
        *failure = QStringLiteral("%1 is in none of %2").arg(fileName, searchPath().join(QStringLiteral(", ")));
    return nullptr;
}

} // namespace RuntimeModule
