#pragma once

#include "TestPdf.h"
#include "TestStore.h"
#include "WidgetTest.h"
#include "app/window/Dialogs.h"
#include "app/window/Main.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The main window as the window tests start it: a folder and a fresh
// settings store of its own, the scripted dialogs, and the window shown.
// A test class derives from it and calls startWindow() in init() and
// stopWindow() in cleanup().
class MainWindowFixture
{
protected:
    // False, with the reason told, when the window could not be set up.
    bool startWindow()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid()) {
            qWarning("no temporary folder");
            return false;
        }
        TestStore::useFresh(m_dir->filePath("config"), m_dir->filePath("share"));
        m_dialogs = std::make_unique<Dialogs::Script>();
        return restartWindow();
    }

    // A new window over the same store, as after a restart of the program.
    bool restartWindow()
    {
        m_window.reset();
        m_dialogs->clearShown();
        m_window = std::make_unique<TFormTest>();
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get())) {
            qWarning("the window was never shown");
            return false;
        }
        QCoreApplication::processEvents();
        if (!m_dialogs->shown.isEmpty()) {
            qWarning("a dialog came up at start");
            return false;
        }
        return true;
    }

    void stopWindow()
    {
        m_window.reset();
        m_dialogs.reset();
        m_dir.reset();
    }

    template<typename T>
    T *widget(const QString &name) const
    {
        return requireChild<T>(m_window.get(), name);
    }

    // A PDF of pages labelled prefix1 to prefix<pages> in the folder's src/.
    QString numberedPdf(const QString &name, const QString &prefix, int pages) const
    {
        QDir(m_dir->path()).mkpath(QStringLiteral("src"));
        return TestPdf::makeNumbered(m_dir->filePath("src/" + name), prefix, pages);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Dialogs::Script> m_dialogs;
    std::unique_ptr<TFormTest> m_window;
};
