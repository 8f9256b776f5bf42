#pragma once

#include "TestStore.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

// Pieces every widget test shares.

// main() of a widget test: HOME and the XDG folders point into a temporary
// folder (on Windows a scratch key stands in for the user's registry) before
// anything reads them, so no test touches the user's own settings or files.
#define FOLIDEX_ISOLATED_GUI_TEST_MAIN(TestClass)                                                                      \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        QTemporaryDir home;                                                                                            \
        TestStore::isolate(home.path());                                                                               \
        int result = 0;                                                                                                \
        {                                                                                                              \
            QApplication app(argc, argv);                                                                              \
            TestClass test;                                                                                            \
            result = QTest::qExec(&test, argc, argv);                                                                  \
        }                                                                                                              \
        TestStore::release();                                                                                          \
        return result;                                                                                                 \
    }

// The child of parent with the object name name; ends the test run when there
// is none, since every later step would fail on it.
template<typename T>
T *requireChild(const QObject *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    if (!found)
        qFatal("no control %s", qPrintable(name));
    return found;
}
