#pragma once

#include <QByteArray>
#include <QString>

// The settings store as the tests see it, on either back end. Tests use the
// real store in a place of their own: on Linux the XDG folders point into a
// temporary folder; on Windows a scratch registry key stands in for
// HKEY_CURRENT_USER within the test process (RegOverridePredefKey), so that
// tests running side by side never meet.
namespace TestStore {

// For a test program's main(): HOME and the XDG folders under home (Linux),
// or a scratch key (Windows). release() drops the scratch key again.
void isolate(const QString &home);
void release();

// A fresh, empty store: settings under configFolder and the protection key
// under dataFolder (Linux), or a new scratch key (Windows).
void useFresh(const QString &configFolder, const QString &dataFolder);

// The kind the program's value is stored with: "string", "expandString",
// "integer", "binary", another word for any other kind; empty when it is not
// stored.
QString kind(const QString &name);

// Every byte the store holds for the program, to look for plain text in.
QByteArray allBytes();

// Whether the program's key exists (on Linux: its settings file).
bool exists();

// Makes every later write fail, as a settings folder that cannot be made does
// (Linux: its parent, under folder, is a file) or a parent key that only
// holds volatile keys (Windows). Returns words of the system's message the
// failure carries.
QString blockWrites(const QString &folder);

} // namespace TestStore
